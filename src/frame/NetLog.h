// Internal: the one way the library writes its records (router choice, enabled test, source text).
#pragma once

#include "FailureCapture.h"
#include "KorLog.h"
#include "NetLogChannels.h"
#include "NetStartup.h"

namespace NetLog {

// The router, or null when it is disabled or no NetInitializer is alive:
// a record is then skipped whole, its arguments not evaluated (and a host
// that logs too early or too late does not crash). Inline: the request path
// passes several records a frame with their level off, and each then costs
// three loads and a branch. The Error router is also given while a
// FailureCapture runs on the thread, so that the record's text is kept even
// when the level is off (the router still writes nothing then).
inline KorLog::Router* EnabledRouter(KorBase::StrongPtr<KorLog::Router> NetLogChannels::*member,
                                     bool iCapturing = false) {
    NetLogChannels* logs = NetStartup::instance().logs.load(std::memory_order_acquire);
    if (logs == nullptr) return nullptr;
    KorLog::Router* router = (logs->*member).get();
    if (router == nullptr || !(router->enabled.load(std::memory_order_relaxed) || iCapturing)) return nullptr;
    return router;
}

inline KorLog::Router* EnabledError() {
    return EnabledRouter(&NetLogChannels::error_log, FailureCapture::active());
}
inline KorLog::Router* EnabledWarning() { return EnabledRouter(&NetLogChannels::warning_log); }
inline KorLog::Router* EnabledTrace() { return EnabledRouter(&NetLogChannels::trace_log); }

// Whether a record of the level is kept by a FailureCapture: only Error ones are.
inline bool CapturingError() { return FailureCapture::active(); }
constexpr bool CapturingWarning() { return false; }
constexpr bool CapturingTrace() { return false; }

inline void Insert(KorResource::MessageFormatter&) {}
template <class First, class... Rest>
void Insert(KorResource::MessageFormatter& f, const First& first, const Rest&... rest) {
    f << first;
    Insert(f, rest...);
}

}  // namespace NetLog

// LEVEL is Error, Warning or Trace. TEXT is a narrow string literal; the
// record carries it as a wide text and, as its source text, the literal as
// written with an L before it.
#define NET_LOG_STRING(LEVEL, TEXT)                                                                 \
    do {                                                                                            \
        if (KorLog::Router* net_log_router_ = NetLog::Enabled##LEVEL()) {                           \
            if (NetLog::Capturing##LEVEL()) NetLog::FailureCapture::note(std::u16string(u"" TEXT)); \
            KorLog::LogString(*net_log_router_, u"" TEXT, "L" #TEXT);                               \
        }                                                                                           \
    } while (0)

// TEXT with placeholders %1, %2 ... filled from the arguments in order
// (ZELFormat::WideHex / ZELFormat::Dec may stand before a number).
#define NET_LOG_MESSAGE(LEVEL, TEXT, ...)                                                              \
    do {                                                                                               \
        if (KorLog::Router* net_log_router_ = NetLog::Enabled##LEVEL()) {                              \
            KorResource::MessageFormatter& net_log_f_ = KorLog::GetMessageFormatter();                 \
            NetLog::Insert(net_log_f_, __VA_ARGS__);                                                   \
            if (NetLog::Capturing##LEVEL()) NetLog::FailureCapture::note(net_log_f_.Format(u"" TEXT)); \
            KorLog::LogMessage(*net_log_router_, u"" TEXT, net_log_f_, "L" #TEXT);                     \
        }                                                                                              \
    } while (0)

// A record that stands for one of the library's status codes: the code is
// the message id, its name the source text.
#define NET_LOG_ID(LEVEL, ID)                                                                     \
    do {                                                                                          \
        if (KorLog::Router* net_log_router_ = NetLog::Enabled##LEVEL()) {                         \
            if (NetLog::Capturing##LEVEL())                                                       \
                NetLog::FailureCapture::note(KorLog::MessageText(static_cast<unsigned int>(ID))); \
            KorLog::LogString(*net_log_router_, static_cast<unsigned int>(ID), #ID);              \
        }                                                                                         \
    } while (0)

#define NET_LOG_ID_MESSAGE(LEVEL, ID, ...)                                                        \
    do {                                                                                          \
        if (KorLog::Router* net_log_router_ = NetLog::Enabled##LEVEL()) {                         \
            KorResource::MessageFormatter& net_log_f_ = KorLog::GetMessageFormatter();            \
            NetLog::Insert(net_log_f_, __VA_ARGS__);                                              \
            if (NetLog::Capturing##LEVEL())                                                       \
                NetLog::FailureCapture::note(                                                     \
                    net_log_f_.Format(KorLog::MessageText(static_cast<unsigned int>(ID))));       \
            KorLog::LogMessage(*net_log_router_, static_cast<unsigned int>(ID), net_log_f_, #ID); \
        }                                                                                         \
    } while (0)
