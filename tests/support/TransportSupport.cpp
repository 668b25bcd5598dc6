/*
 * Makes connected loopback sockets and the exact bytes the transport tests send over them. Each
 * socket is bound to port 0 and its real address read back, which the other side then connects to.
 * A SocketPair owns both handles, so a maker that fails halfway leaves the cleanup to its
 * destructor.
 */
#include "TransportSupport.h"

#include <cstdio>

namespace r7test {

namespace {

constexpr int kSafetyTimeoutMs = 20000;

// The port must already be in network order; only the address is converted here.
sockaddr_in Loopback(u_short port_network_order) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = port_network_order;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool LocalAddress(SOCKET s, sockaddr_in* address) {
    int length = sizeof *address;
    return getsockname(s, reinterpret_cast<sockaddr*>(address), &length) == 0;
}

void CloseIfOpen(SOCKET& s) {
    if (s != INVALID_SOCKET) closesocket(s);
    // Marking the handle closed lets ClosePeer run before the destructor without a second close.
    s = INVALID_SOCKET;
}

}  // namespace

SocketPair::~SocketPair() {
    CloseIfOpen(library);
    CloseIfOpen(peer);
}

void SocketPair::ClosePeer() { CloseIfOpen(peer); }

bool MakeTcpPair(SocketPair& pair) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in address = Loopback(0);
    // LocalAddress replaces port 0 in address with the port the system chose, and the connect
    // below depends on that.
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 && LocalAddress(listener, &address);
    if (ok) {
        pair.peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ok = pair.peer != INVALID_SOCKET &&
             connect(pair.peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (ok) {
        int length = sizeof pair.library_peer;
        pair.library = accept(listener, reinterpret_cast<sockaddr*>(&pair.library_peer), &length);
        ok = pair.library != INVALID_SOCKET;
    }
    // The listener is needed only for the accept; closing it does not touch the accepted
    // connection.
    closesocket(listener);
    // Only the peer gets the time-out; the library's side keeps its default receive behaviour.
    if (ok) SetReceiveTimeout(pair.peer, kSafetyTimeoutMs);
    return ok;
}

namespace {

SOCKET makeBound(int iType, int iProtocol, sockaddr_in* address) {
    SOCKET s = socket(AF_INET, iType, iProtocol);
    if (s == INVALID_SOCKET) return s;
    *address = Loopback(0);
    if (bind(s, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 || !LocalAddress(s, address)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    SetReceiveTimeout(s, kSafetyTimeoutMs);
    return s;
}

}  // namespace

SOCKET MakeBoundUdpSocket(sockaddr_in* address) { return makeBound(SOCK_DGRAM, IPPROTO_UDP, address); }

SOCKET MakeBoundTcpSocket(sockaddr_in* address) { return makeBound(SOCK_STREAM, IPPROTO_TCP, address); }

bool MakeUdpPair(SocketPair& pair, bool connect_library) {
    sockaddr_in library_address{};
    sockaddr_in peer_address{};
    // Both sockets are bound before either connects, since each connect needs the other's port.
    pair.library = MakeBoundUdpSocket(&library_address);
    pair.peer = MakeBoundUdpSocket(&peer_address);
    if (pair.library == INVALID_SOCKET || pair.peer == INVALID_SOCKET) return false;
    pair.library_peer = peer_address;
    if (connect(pair.peer, reinterpret_cast<sockaddr*>(&library_address), sizeof library_address) != 0)
        return false;
    return !connect_library ||
           connect(pair.library, reinterpret_cast<sockaddr*>(&peer_address), sizeof peer_address) == 0;
}

void SetReceiveTimeout(SOCKET s, int ms) {
    // The Windows form of this option takes an int of milliseconds, not a timeval.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

bool SendAll(SOCKET s, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, so the loop goes on from where it stopped.
        int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string ReceiveExactly(SOCKET s, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        int r = recv(s, &out[got], static_cast<int>(n - got), 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    // Cuts off the unfilled zero bytes, so the length tells how much arrived.
    out.resize(got);
    return out;
}

std::string NumberedBytes(size_t size) {
    std::string out;
    out.reserve(size + 8);
    char block[24];
    while (out.size() < size) {
        // Seven digits and the bar make 8 bytes for offsets below 0x10000000. For size 20 the
        // blocks 0000000|, 0000008| and 0000010| are written, and the last is cut to 0000.
        std::snprintf(block, sizeof block, "%07zx|", out.size());
        out += block;
    }
    out.resize(size);
    return out;
}

std::string LittleEndian32(uint32_t v) {
    std::string out(4, '\0');
    // The lowest byte comes first: 0x0102 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string Frame(const std::string& payload) {
    // The length counts its own four bytes: "abc" is sent as 07 00 00 00 and then the three
    // letters.
    return LittleEndian32(static_cast<uint32_t>(payload.size() + 4)) + payload;
}

}  // namespace r7test
