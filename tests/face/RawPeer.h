// Internal: peers on plain Linux loopback sockets, beneath the library, for the face tests.
#pragma once

#include <string>

namespace r7test {

// One descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    bool Ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Listens on 127.0.0.1 on a port the system picks. Every wait of it and of
// the descriptors it hands out ends after a generous deadline.
class RawTcpPeer {
public:
    RawTcpPeer();
    bool Ok() const { return listener_.Ok() && port_ != 0; }
    int Port() const { return port_; }
    // The next connection; not Ok() when none came.
    Descriptor Accept();

private:
    Descriptor listener_;
    int port_ = 0;
};

// Every byte until the sender closes its side.
std::string ReceiveUntilClosed(const Descriptor& connection);
bool SendAll(const Descriptor& connection, const std::string& bytes);

// A UDP socket on 127.0.0.1 that answers whoever sent to it last.
class RawUdpPeer {
public:
    RawUdpPeer();
    bool Ok() const { return socket_.Ok() && port_ != 0; }
    int Port() const { return port_; }
    // The next datagram (empty after the deadline).
    std::string Receive();
    bool SendToLastSender(const std::string& datagram);

private:
    Descriptor socket_;
    int port_ = 0;
    std::string last_sender_;
};

}  // namespace r7test
