// Internal: helpers of the sockets layer's tests (start-up guard, loopback pairs, emulated addresses).
#pragma once

#include <string>

#include "WinSock.h"
#include "WinSockSession.h"

namespace r7test {
namespace ws {

// A loopback IPv4 address record with the given port (host order).
sockaddr_in LoopbackAddress(unsigned short port);
// The port (host order) a socket is bound to, or 0.
unsigned short BoundPort(SOCKET s);
// A TCP socket listening on a free loopback port.
SOCKET TcpListener(unsigned short* port);
// A UDP socket bound to a free loopback port.
SOCKET UdpSocket(unsigned short* port);

// A connected pair of stream sockets through a listener of the given family
// (AF_INET, AF_IPX or AF_NETBIOS); every handle is closed on destruction.
class StreamPair {
public:
    explicit StreamPair(int family = AF_INET);
    ~StreamPair();
    StreamPair(const StreamPair&) = delete;
    StreamPair& operator=(const StreamPair&) = delete;
    bool ok() const { return client != INVALID_SOCKET && server != INVALID_SOCKET; }
    // Closes one side now (its handle becomes INVALID_SOCKET).
    void CloseClient();
    void CloseServer();

    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
};

// A listening socket of an emulated family bound to the given IPX socket
// number / NetBIOS name byte; the record it bound goes to *record.
SOCKET EmulatedListener(int family, unsigned short number, char* record, int* record_len);
// IPX record: network, node and socket number.
SOCKADDR_IPX IpxAddress(const char* netnum, const char* nodenum, unsigned short socket_number);
// NetBIOS record with the 16-byte name.
SOCKADDR_NB NetbiosAddress(const std::string& name16);

}  // namespace ws
}  // namespace r7test
