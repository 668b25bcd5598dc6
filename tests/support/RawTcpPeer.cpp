/*
 * Wraps one layer socket, where INVALID_SOCKET marks both a failed connect and a closed peer. The
 * constructor connects and then sets a receive timeout, so that a receive from a silent server
 * ends.
 */
#include "RawTcpPeer.h"

#include "TransportSupport.h"

namespace r7test {

RawTcpPeer::RawTcpPeer(int port) : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ != INVALID_SOCKET &&
        connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Close();
    if (socket_ != INVALID_SOCKET) SetReceiveTimeout(socket_, 20000);
}

RawTcpPeer::~RawTcpPeer() { Close(); }

bool RawTcpPeer::Send(const std::string& bytes) { return SendAll(socket_, bytes); }

std::string RawTcpPeer::Receive(size_t n) { return ReceiveExactly(socket_, n); }

void RawTcpPeer::SetSendTimeout(int ms) {
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void RawTcpPeer::Reset() {
    if (socket_ == INVALID_SOCKET) return;
    const u_short hard[2] = {1, 0};  // on, zero seconds
    // Linger on with zero seconds makes the close below drop the connection with a reset.
    setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    Close();
}

void RawTcpPeer::Close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
}

bool RawTcpPeer::NextReceiveSeesEnd() {
    char byte;
    return recv(socket_, &byte, 1, 0) <= 0;
}

bool RawTcpPeer::SeesServerClose() {
    char buffer[4096];
    int received;
    do {
        received = recv(socket_, buffer, sizeof buffer, 0);
    } while (received > 0);
    // A timeout means the connection is still open, so it answers false; 0 is an orderly end, and
    // other errors, a reset among them, count as closed.
    return received == 0 || WSAGetLastError() != WinSock::WSAETIMEDOUT;
}

}  // namespace r7test
