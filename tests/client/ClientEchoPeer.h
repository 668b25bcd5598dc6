// Internal: a small echo peer written on the WinSock layer, for the client tests.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TransportSupport.h"

namespace r7test {

enum class PeerKind { Tcp, Udp, Ipx, NetBios };

// Listens on a free endpoint of its kind on this host and sends every byte
// (or datagram, or packet) it receives back to where it came from. Its
// destructor stops the thread and closes every socket it opened.
class ClientEchoPeer {
public:
    explicit ClientEchoPeer(PeerKind kind);
    ~ClientEchoPeer();
    ClientEchoPeer(const ClientEchoPeer&) = delete;
    ClientEchoPeer& operator=(const ClientEchoPeer&) = delete;

    bool Ok() const { return listen_socket_ != INVALID_SOCKET; }
    int Port() const { return port_; }
    // What a client passes as server name and protocol number to reach it.
    std::u16string ServerName() const;
    int ProtocolNumber() const;
    // Stream connections currently open on the peer's side.
    int OpenConnections() const { return open_connections_.load(); }

private:
    bool bindStream(int family, int type, int protocol);
    bool bindUdp();
    void serve();
    void serveStream(std::vector<SOCKET>& connections);
    void echoDatagram();

    WinSockSession session_;
    PeerKind kind_;
    SOCKET listen_socket_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_connections_{0};
    std::thread thread_;
};

// The local IPX address as the 20 upper-case hex digits a client reads.
std::u16string LocalIpxAddressText();

}  // namespace r7test
