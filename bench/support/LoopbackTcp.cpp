/*
 * Gets a connected pair on one thread: the system completes connect against the listener's
 * backlog, so accept can follow it without blocking.
 */
#include "LoopbackTcp.h"

namespace r7bench {

bool MakeLoopbackTcp(LoopbackTcp& oLink) {
    oLink = LoopbackTcp{};
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in& address = oLink.listener_address;
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Port 0 makes bind pick a free port; getsockname then writes the chosen one back into
    // address, which connect below relies on.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
        listen(listener, 1) == SOCKET_ERROR ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR) {
        closesocket(listener);
        return false;
    }
    oLink.connecting = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (oLink.connecting != INVALID_SOCKET &&
        connect(oLink.connecting, reinterpret_cast<sockaddr*>(&address), sizeof address) != SOCKET_ERROR) {
        length = sizeof oLink.connecting_address;
        oLink.accepted = accept(listener, reinterpret_cast<sockaddr*>(&oLink.connecting_address), &length);
    }
    // The listener is finished on either path. accepted alone decides the result, since it stays
    // INVALID_SOCKET when socket or connect failed as well.
    closesocket(listener);
    if (oLink.accepted != INVALID_SOCKET) return true;
    if (oLink.connecting != INVALID_SOCKET) closesocket(oLink.connecting);
    oLink.connecting = INVALID_SOCKET;
    return false;
}

}  // namespace r7bench
