/*
 * Calls WSACleanup on destruction only if WSAStartup succeeded, keeping the two balanced.
 */
#include "WinSockSession.h"

#include "WinSock.h"

namespace r7test {

WinSockSession::WinSockSession() {
    WSADATA data{};
    result_ = WSAStartup(0x0101, &data);
}

WinSockSession::~WinSockSession() {
    if (result_ == 0) WSACleanup();
}

}  // namespace r7test
