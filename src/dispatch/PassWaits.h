// Internal: how long a network thread's select waits, whatever its pass's mode.
#pragma once

#include "Acceptor.h"
#include "WinSock.h"

// A select that must not wait: input is ready in user space (decrypted, or
// a whole message buffered).
constexpr WinSock::timeval kNoWait{0, 0};
// While replies are queued or a PROXY header is coming, how often their
// time limits are looked at.
constexpr WinSock::timeval kReplyCheck{0, 250000};

// What the TLS connections ask of the next select: nothing; a short
// wait, so that a stalled handshake is cut near its time-out; or none
// at all, since decrypted input waits where select does not see it.
enum class TlsWait { None, Handshakes, Buffered };

// The shorter of a select's time-out and iLongest.
const WinSock::timeval* AtMost(const WinSock::timeval* iTimeout, const WinSock::timeval& iLongest);
// The turn's time-out for iUsual, shortened for what the TLS connections ask.
const WinSock::timeval* SelectTimeout(TlsWait iWait, Acceptor::Turn& ioTurn, const WinSock::timeval* iUsual);
