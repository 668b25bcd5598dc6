/*
 * Makes loopback TCP and UDP sockets, address records for the IPX and NetBIOS families, and a
 * connected stream pair over IPv4 or either of those. StreamPair picks a listener by family, keeps
 * the address record it is bound to, connects a client to it and accepts the server end. The
 * socket helpers close their own socket on failure and return INVALID_SOCKET, while StreamPair
 * keeps what it got until destruction.
 */
#include "WinSockTestSupport.h"

#include <cstring>

namespace r7test {
namespace ws {

sockaddr_in LoopbackAddress(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

unsigned short BoundPort(SOCKET s) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

SOCKET TcpListener(unsigned short* port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(0);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s, 16) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return INVALID_SOCKET;
    }
    *port = BoundPort(s);
    return s;
}

SOCKET UdpSocket(unsigned short* port) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = LoopbackAddress(0);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return INVALID_SOCKET;
    }
    *port = BoundPort(s);
    return s;
}

// Reads 4 bytes from netnum and 6 from nodenum, with no terminator needed; socket_number is stored
// as given, without a byte-order change.
SOCKADDR_IPX IpxAddress(const char* netnum, const char* nodenum, unsigned short socket_number) {
    SOCKADDR_IPX address{};
    address.sa_family = AF_IPX;
    std::memcpy(address.sa_netnum, netnum, 4);
    std::memcpy(address.sa_nodenum, nodenum, 6);
    address.sa_socket = socket_number;
    return address;
}

SOCKADDR_NB NetbiosAddress(const std::string& name16) {
    SOCKADDR_NB address{};
    address.snb_family = AF_NETBIOS;
    address.snb_type = NETBIOS_UNIQUE_NAME;
    // Names shorter than 16 bytes end up padded with spaces, and longer ones are cut to 16.
    std::memset(address.snb_name, ' ', sizeof address.snb_name);
    std::memcpy(address.snb_name, name16.data(), name16.size() < 16 ? name16.size() : 16);
    return address;
}

SOCKET EmulatedListener(int family, unsigned short number, char* record, int* record_len) {
    SOCKET s =
        family == AF_IPX ? socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX) : socket(AF_NETBIOS, SOCK_SEQPACKET, 0);
    if (s == INVALID_SOCKET) return s;
    if (family == AF_IPX) {
        const char zeros[6] = {};
        const SOCKADDR_IPX address = IpxAddress(zeros, zeros, number);
        // The caller's buffer must have room for the record of either family; StreamPair passes 20
        // bytes.
        std::memcpy(record, &address, sizeof address);
        *record_len = sizeof address;
    } else {
        // These 15 characters leave the sixteenth byte for the low byte of number: 0x5103 ends the
        // name in 0x03.
        std::string name = "R7TEST LISTENER";
        name += static_cast<char>(number & 0xFF);
        const SOCKADDR_NB address = NetbiosAddress(name);
        std::memcpy(record, &address, sizeof address);
        *record_len = sizeof address;
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(record), *record_len) != 0 || listen(s, 16) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

StreamPair::StreamPair(int family) {
    // For the emulated families each attempt overwrites the record; the loop stops at the first
    // listener, so the record then holds the address to connect to.
    char record[20] = {};
    int record_len = 0;
    if (family == AF_INET) {
        unsigned short port = 0;
        listener = TcpListener(&port);
        const sockaddr_in address = LoopbackAddress(port);
        std::memcpy(record, &address, sizeof address);
        record_len = sizeof address;
        client = socket(AF_INET, SOCK_STREAM, 0);
    } else {
        // Socket number 0 / name byte 0 asks for a free automatic IPX number.
        for (unsigned short number = 0x5100; listener == INVALID_SOCKET && number < 0x5200; ++number)
            listener = EmulatedListener(family, number, record, &record_len);
        client = family == AF_IPX ? socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX)
                                  : socket(AF_NETBIOS, SOCK_SEQPACKET, 0);
    }
    // A failure here leaves server at INVALID_SOCKET, so ok() is false, and the destructor closes
    // whatever was opened.
    if (listener == INVALID_SOCKET || client == INVALID_SOCKET ||
        connect(client, reinterpret_cast<const sockaddr*>(record), record_len) != 0)
        return;
    // Runs on the same thread as connect, so connect has to return before the connection is
    // accepted.
    server = accept(listener, nullptr, nullptr);
}

void StreamPair::CloseClient() {
    if (client != INVALID_SOCKET) closesocket(client);
    client = INVALID_SOCKET;
}

void StreamPair::CloseServer() {
    if (server != INVALID_SOCKET) closesocket(server);
    server = INVALID_SOCKET;
}

StreamPair::~StreamPair() {
    CloseClient();
    CloseServer();
    if (listener != INVALID_SOCKET) closesocket(listener);
}

}  // namespace ws
}  // namespace r7test
