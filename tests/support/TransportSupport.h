// Internal: loopback socket pairs made through the WinSock layer, for the transport tests.
#pragma once

#include <string>

#include "WinSock.h"
#include "WinSockSession.h"

namespace r7test {

// Two connected sockets over 127.0.0.1: `library` goes into a connection,
// `peer` is driven directly so the wire bytes can be checked exactly.
// `library_peer` is the address accept() gave for the library side's peer.
struct SocketPair {
    SOCKET library = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    sockaddr_in library_peer{};
    SocketPair() = default;
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    ~SocketPair();
    // Closes the peer side now (the library side belongs to the connection
    // once handed over; call ForgetLibrary then).
    void ClosePeer();
    void ForgetLibrary() { library = INVALID_SOCKET; }
};

// TCP through a listening socket on port 0, connect and accept.
bool MakeTcpPair(SocketPair& pair);
// UDP: both bound to 127.0.0.1 port 0. With `connect_library` the library
// side is connected to the peer (send and recv work); the peer is always
// connected to the library side.
bool MakeUdpPair(SocketPair& pair, bool connect_library = true);
// A UDP socket bound to 127.0.0.1 port 0 and its address.
SOCKET MakeBoundUdpSocket(sockaddr_in* address);
// The same for TCP: bound, not listening, so its port takes no connection.
SOCKET MakeBoundTcpSocket(sockaddr_in* address);

// Socket time-out in milliseconds (so a faulty test fails instead of hanging).
void SetReceiveTimeout(SOCKET s, int ms);
bool SendAll(SOCKET s, const std::string& bytes);
// Exactly n bytes, or fewer when the socket closes or times out.
std::string ReceiveExactly(SOCKET s, size_t n);
std::string Frame(const std::string& payload);
std::string LittleEndian32(uint32_t v);
// size bytes whose every block of 8 spells its own offset (seven hex digits
// and a '|'), so that a byte cut, doubled or moved in transit shows.
std::string NumberedBytes(size_t size);

}  // namespace r7test
