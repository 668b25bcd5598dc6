#include "NetLog.h"

#include "NetLogChannels.h"
#include "NetStartup.h"

namespace {

// Null while no NetInitializer is alive: the record is then skipped, which
// keeps a host that logs too early or too late from crashing.
KorLog::Router* enabledRouter(KorBase::StrongPtr<KorLog::Router> NetLogChannels::*member,
                              bool iCapturing = false) {
    NetLogChannels* logs = NetStartup::instance().logs.load(std::memory_order_acquire);
    if (logs == nullptr) return nullptr;
    KorLog::Router* router = (logs->*member).get();
    if (router == nullptr || !(iCapturing || router->enabled.load(std::memory_order_relaxed))) return nullptr;
    return router;
}

}  // namespace

namespace NetLog {

KorLog::Router* EnabledError() { return enabledRouter(&NetLogChannels::error_log, FailureCapture::active()); }
KorLog::Router* EnabledWarning() { return enabledRouter(&NetLogChannels::warning_log); }
KorLog::Router* EnabledTrace() { return enabledRouter(&NetLogChannels::trace_log); }

}  // namespace NetLog
