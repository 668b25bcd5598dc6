/*
 * Turns one socket and a millisecond limit into a single select call.
 */
#include "SocketWait.h"

int WaitOnSocket(SOCKET iSocket, bool iWrite, int64_t iLimitMs) {
    WinSock::fd_set ready;
    FD_ZERO(&ready);
    FD_SET(iSocket, &ready);
    // 1500 ms gives 1 s and 500000 us; a negative limit goes unused.
    const WinSock::timeval limit{static_cast<long>(iLimitMs / 1000),
                                 static_cast<long>(iLimitMs % 1000 * 1000)};
    return WinSock::select(0, iWrite ? nullptr : &ready, iWrite ? &ready : nullptr, nullptr,
                           iLimitMs >= 0 ? &limit : nullptr);
}
