/*
 * Gives tests plain loopback sockets to stand at the far end of a connection. Constructors open a
 * socket, put a deadline on it and bind it; a port of 0 marks failure, so callers check Ok()
 * first. TCP data then flows through an accepted Descriptor and the free functions, while the UDP
 * peer keeps the sender's address between a receive and its answer.
 */
#include "RawPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace r7test {

namespace {

constexpr int kDeadlineSeconds = 20;

void setDeadline(int fd) {
    timeval deadline{};
    deadline.tv_sec = kDeadlineSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
}

// Binds fd to 127.0.0.1 on a port the system picks; that port, or 0.
int bindLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, which makes the system choose one; getsockname then overwrites
    // address with the real one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

}  // namespace

Descriptor::~Descriptor() {
    // A moved-from object holds -1, so the descriptor is closed once, by its last holder.
    if (fd_ >= 0) ::close(fd_);
}

RawTcpPeer::RawTcpPeer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (!listener_.Ok()) return;
    setDeadline(listener_.Get());
    port_ = bindLoopback(listener_.Get());
    // Clearing the port makes Ok() false although the socket itself is open.
    if (::listen(listener_.Get(), 8) != 0) port_ = 0;
}

Descriptor RawTcpPeer::Accept() {
    Descriptor connection(::accept(listener_.Get(), nullptr, nullptr));
    if (connection.Ok()) setDeadline(connection.Get());
    return connection;
}

std::string ReceiveUntilClosed(const Descriptor& connection) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(connection.Get(), chunk, sizeof chunk, 0);
        // Zero is the sender's orderly close; an error or the deadline also ends the loop, keeping
        // what arrived so far.
        if (got <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

bool SendAll(const Descriptor& connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part: of 5000 bytes, 4096 taken leaves 904 from offset 4096.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process.
        const ssize_t put = ::send(connection.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) return false;
        sent += static_cast<size_t>(put);
    }
    return true;
}

RawUdpPeer::RawUdpPeer() : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    if (!socket_.Ok()) return;
    setDeadline(socket_.Get());
    port_ = bindLoopback(socket_.Get());
}

std::string RawUdpPeer::Receive() {
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    char datagram[65536];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t got = ::recvfrom(socket_.Get(), datagram, sizeof datagram, 0,
                                   reinterpret_cast<sockaddr*>(&sender), &length);
    if (got < 0) return std::string();
    // Stored as raw address bytes for sendto; a failed receive leaves the previous sender in
    // place.
    last_sender_.assign(reinterpret_cast<const char*>(&sender), length);
    return std::string(datagram, static_cast<size_t>(got));
}

bool RawUdpPeer::SendToLastSender(const std::string& datagram) {
    const ssize_t put = ::sendto(socket_.Get(), datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<const sockaddr*>(last_sender_.data()),
                                 static_cast<socklen_t>(last_sender_.size()));
    return put == static_cast<ssize_t>(datagram.size());
}

}  // namespace r7test
