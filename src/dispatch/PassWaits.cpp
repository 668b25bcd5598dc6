/*
 * Chooses how long a select may wait by returning a pointer to one of the candidate time-outs, not
 * a copy.
 */
#include "PassWaits.h"

namespace {

// How often a thread with handshakes under way looks at their time-outs.
constexpr WinSock::timeval kHandshakeCheck{0, 100000};

}  // namespace

const WinSock::timeval* AtMost(const WinSock::timeval* iTimeout, const WinSock::timeval& iLongest) {
    // Microseconds count only when the seconds tie. The result may point at iLongest, so that must
    // outlive its use.
    const bool longer = iTimeout->tv_sec > iLongest.tv_sec ||
                        (iTimeout->tv_sec == iLongest.tv_sec && iTimeout->tv_usec > iLongest.tv_usec);
    return longer ? &iLongest : iTimeout;
}

const WinSock::timeval* SelectTimeout(TlsWait iWait, Acceptor::Turn& ioTurn, const WinSock::timeval* iUsual) {
    const WinSock::timeval* usual = ioTurn.selectTimeout(iUsual);
    if (iWait == TlsWait::Buffered) return &kNoWait;
    if (iWait == TlsWait::None) return usual;
    // A usual {0, 50000} stays, while {3, 10} gives way to {0, 100000}.
    const bool shorter = usual->tv_sec == 0 && usual->tv_usec < kHandshakeCheck.tv_usec;
    return shorter ? usual : &kHandshakeCheck;
}
