/*
 * Writes a sockets start-up record as one trace record, with its two narrow texts converted first.
 */
#include "ZELNetLog.h"

#include "NetLog.h"
#include "Strings.h"

namespace ZELNetLog {

void TraceWSA(const char16_t* iLabel, const WSADATA& iData) {
    // Tested here although the macro tests again: the two conversions below would otherwise run
    // even with the trace disabled.
    if (NetLog::EnabledTrace() == nullptr) return;
    const std::u16string description = KorBase::MultiByteToWideChar(iData.szDescription, false);
    const std::u16string status = KorBase::MultiByteToWideChar(iData.szSystemStatus, false);
    // clang-format off
    NET_LOG_MESSAGE(Trace, "ZELNetLog::TraceWSA: WSA: %1 Version: %2 Desc: %3 System Status: %4 Max Sockets: %5 Max Udp Datagram: %6.",
                    iLabel, static_cast<int>(iData.wVersion), description, status,
                    static_cast<int>(iData.iMaxSockets), static_cast<int>(iData.iMaxUdpDg));
    // clang-format on
}

}  // namespace ZELNetLog
