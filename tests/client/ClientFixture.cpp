/*
 * Binds to port 0 on loopback, reads back the number the system chose and holds the socket until
 * destruction; Port() stays 0 if any of these steps fails.
 */
#include "ClientFixture.h"

namespace r7test {

RefusingTcpPort::RefusingTcpPort() : socket_(socket(AF_INET, SOCK_STREAM, 0)), port_(0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (socket_ != INVALID_SOCKET &&
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

RefusingTcpPort::~RefusingTcpPort() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

}  // namespace r7test
