// Public: a log router, one category and level, and its inline enabled flag.
#pragma once

#include <atomic>
#include <string>

#include "LockStackCategory.h"
#include "R7PlatformExport.h"
#include "ReferenceCounted.h"
#include "ReturnPtrI.h"

namespace KorLog {

// Reference counted (the count starts at 0; CreateRouter's result holds the
// first reference); safe to share between threads. `enabled` is read inline
// before every record (a disabled router costs one load and a branch) and
// follows the settings of its level (R7NET_LOG, SetLevelEnabled). The lock
// category is kept for callers that ask; records are written under a plain
// mutex that never takes part in the lock order.
class R7PLATFORM_API Router : public virtual KorBase::ReferenceCounted {
public:
    Router(const char* category, const char* level, KorSynch::EnumJOVLockStackCategory lock_category);
    ~Router() override;
    long AddRef() override;
    long Release() override;

    const std::string& GetCategory() const { return category_; }
    const std::string& GetLevel() const { return level_; }
    KorSynch::EnumJOVLockStackCategory GetLockCategory() const { return lock_category_; }

    // Atomic so that a settings change on another thread is no data race.
    std::atomic<bool> enabled;

private:
    std::string category_;
    std::string level_;
    KorSynch::EnumJOVLockStackCategory lock_category_;
    std::atomic<long> refs_;
};

// Throws KorBase::ExceptionImpl<KorBase::Message> when a fault has been
// armed with FailRouterCreation (tests of the start-up failure path).
R7PLATFORM_API KorBase::ReturnPtrI<Router> CreateRouter(const char* category, const char* level,
                                                        KorSynch::EnumJOVLockStackCategory lock_category);

}  // namespace KorLog
