/*
 * Ties a router's lifetime to the registry: construction enters it there, which sets its enabled
 * flag, and destruction takes it out. The count starts at zero, and the Release that brings it
 * back there deletes the object. CreateRouter throws instead when the countdown set by
 * FailRouterCreation ends at that call.
 */
#include "Router.h"

#include <atomic>

#include "KorLog.h"
#include "Message.h"
#include "RouterRegistry.h"

namespace KorLog {

namespace {

// Calls of CreateRouter left before the armed one fails; 0 when disarmed.
std::atomic<int> g_creations_until_failure{0};

// True when this creation is the armed one; disarms the seam then.
bool ArmedFailureDue() {
    int left = g_creations_until_failure.load();
    // A failed exchange reloads left, so no two threads take the same count. After
    // FailRouterCreation(3) the calls take 3, 2 and 1, and the third fails.
    while (left > 0) {
        if (g_creations_until_failure.compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
}

std::string TextOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

Router::Router(const char* category, const char* level, KorSynch::EnumJOVLockStackCategory lock_category)
    : enabled(false),
      category_(TextOrEmpty(category)),
      level_(TextOrEmpty(level)),
      lock_category_(lock_category),
      refs_(0) {
    RouterRegistry::Instance().Add(this);
}

// The strings are still intact here, so SetLevelEnabled, which reads levels under the registry
// lock, never meets a destroyed one.
Router::~Router() { RouterRegistry::Instance().Remove(this); }

long Router::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

long Router::Release() {
    const long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

KorBase::ReturnPtrI<Router> CreateRouter(const char* category, const char* level,
                                         KorSynch::EnumJOVLockStackCategory lock_category) {
    if (ArmedFailureDue()) {
        KorBase::Message message;
        message.SetDomainAndID(KorBase::MESSAGE_DOMAIN_UNKNOWN, -1);
        message.SetMessage(u"KorLog::CreateRouter(): router creation failed (armed fault)");
        throw KorBase::ExceptionImpl<KorBase::Message>(message);
    }
    return KorBase::ReturnPtrI<Router>(new Router(category, level, lock_category));
}

void FailRouterCreation(int nth) { g_creations_until_failure.store(nth > 0 ? nth : 0); }

}  // namespace KorLog
