/*
 * Each echo peer binds its endpoint in the constructor and then runs serve() on a thread of its
 * own. The bind comes first, so the listening socket and port are settled before the thread reads
 * them; if it fails, no thread starts and Ok() is false. serve() repeats one short step,
 * echoDatagram() for UDP or serveStream() for the rest, and checks stop_ between steps. The list
 * of connections belongs to that thread alone; others see only the atomic count.
 */
#include "ClientEchoPeer.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "NetBiosServerName.h"
#include "WinSockTesting.h"

namespace r7test {

namespace {

// Larger than any UDP datagram, so none is cut; a longer stream is echoed piece by piece.
constexpr size_t kBufferSize = 256 * 1024;

// Emulated IPX and NetBIOS endpoints have no "any port": candidates are
// tried from a random start until one binds.
std::vector<int> CandidatePorts(int first, int count) {
    std::mt19937 random(std::random_device{}());
    int start = std::uniform_int_distribution<int>(0, count - 1)(random);
    std::vector<int> ports;
    // The modulo wraps, so each port comes up once: with first 20000, count 20000 and start 19999
    // the order is 39999, 20000, 20001 and so on.
    for (int i = 0; i < count; ++i) ports.push_back(first + (start + i) % count);
    return ports;
}

bool BindIpx(SOCKET s, int port) {
    SOCKADDR_IPX record;
    std::memset(&record, 0, sizeof record);
    record.sa_family = AF_IPX;
    record.sa_socket = static_cast<unsigned short>(port);
    return bind(s, reinterpret_cast<const sockaddr*>(&record), sizeof record) == 0;
}

bool BindNetBios(SOCKET s, int port) {
    SOCKADDR_NB record;
    std::memset(&record, 0, sizeof record);
    record.snb_family = AF_NETBIOS;
    record.snb_type = NETBIOS_UNIQUE_NAME;
    BuildNetBiosServerName(port, record.snb_name);
    return bind(s, reinterpret_cast<const sockaddr*>(&record), sizeof record) == 0;
}

}  // namespace

std::u16string LocalIpxAddressText() {
    char netnum[4];
    char nodenum[6];
    WinSock::GetLocalIpxAddress(netnum, nodenum);
    std::string text;
    char digits[3];
    for (char byte : netnum) {
        // Without the cast a signed char holding A0 would widen to FFFFFFA0, and the three-byte
        // buffer would keep only "FF".
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        text += digits;
    }
    for (char byte : nodenum) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        text += digits;
    }
    return std::u16string(text.begin(), text.end());
}

ClientEchoPeer::ClientEchoPeer(PeerKind kind) : kind_(kind) {
    bool bound = false;
    switch (kind) {
        case PeerKind::Tcp:
            bound = bindStream(AF_INET, SOCK_STREAM, 0);
            break;
        case PeerKind::Udp:
            bound = bindUdp();
            break;
        case PeerKind::Ipx:
            bound = bindStream(AF_IPX, SOCK_STREAM, NSPROTO_SPX);
            break;
        case PeerKind::NetBios:
            bound = bindStream(AF_NETBIOS, SOCK_SEQPACKET, 0);
            break;
    }
    if (!bound) return;
    thread_ = std::thread([this] { serve(); });
}

ClientEchoPeer::~ClientEchoPeer() {
    stop_ = true;
    // The thread must end before the listening socket is closed, because it still passes that
    // socket to select. The wait is short, as each step's select gives up after 20 ms.
    if (thread_.joinable()) thread_.join();
    if (listen_socket_ != INVALID_SOCKET) closesocket(listen_socket_);
}

std::u16string ClientEchoPeer::ServerName() const {
    if (kind_ == PeerKind::Ipx) return LocalIpxAddressText();
    return u"127.0.0.1";
}

int ClientEchoPeer::ProtocolNumber() const {
    switch (kind_) {
        case PeerKind::Udp:
            return 4;
        case PeerKind::Ipx:
            return 2;
        case PeerKind::NetBios:
            return 3;
        default:
            return 1;
    }
}

bool ClientEchoPeer::bindStream(int family, int type, int protocol) {
    SOCKET s = socket(family, type, protocol);
    if (s == INVALID_SOCKET) return false;
    bool bound = false;
    if (family == AF_INET) {
        // The port stays 0, so bind picks a free one and getsockname writes its number back into
        // address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        bound = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(address.sin_port);
    } else {
        // NetBIOS names differ only in the port's low byte.
        const std::vector<int> ports =
            family == AF_IPX ? CandidatePorts(20000, 20000) : CandidatePorts(0x100, 0x100);
        // A refused bind leaves the socket unbound, so the same socket serves for the next
        // candidate. The NetBIOS range 0x100 to 0x1FF holds each low byte once.
        for (int candidate : ports) {
            bound = family == AF_IPX ? BindIpx(s, candidate) : BindNetBios(s, candidate);
            if (bound) {
                port_ = candidate;
                break;
            }
        }
    }
    if (!bound || listen(s, 8) != 0) {
        closesocket(s);
        return false;
    }
    // Set only after listen succeeded, because Ok() judges by this field; port_ may already be set
    // when listen fails.
    listen_socket_ = s;
    return true;
}

bool ClientEchoPeer::bindUdp() {
    sockaddr_in address{};
    SOCKET s = MakeBoundUdpSocket(&address);
    if (s == INVALID_SOCKET) return false;
    listen_socket_ = s;
    port_ = ntohs(address.sin_port);
    return true;
}

void ClientEchoPeer::serve() {
    std::vector<SOCKET> connections;
    while (!stop_) {
        if (kind_ == PeerKind::Udp)
            echoDatagram();
        else
            serveStream(connections);
    }
    for (SOCKET s : connections) closesocket(s);
    open_connections_ = 0;
}

void ClientEchoPeer::echoDatagram() {
    WinSock::fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listen_socket_, &readable);
    const WinSock::timeval wait = {0, 20000};
    // A time-out and an error both return to serve(), which then looks at stop_ again.
    if (WinSock::select(0, &readable, nullptr, nullptr, &wait) <= 0) return;
    std::vector<char> buffer(kBufferSize);
    sockaddr_in from{};
    int from_length = sizeof from;
    int n = recvfrom(listen_socket_, buffer.data(), static_cast<int>(buffer.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n > 0)
        sendto(listen_socket_, buffer.data(), n, 0, reinterpret_cast<const sockaddr*>(&from), from_length);
}

void ClientEchoPeer::serveStream(std::vector<SOCKET>& connections) {
    WinSock::fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listen_socket_, &readable);
    for (SOCKET s : connections) FD_SET(s, &readable);
    const WinSock::timeval wait = {0, 20000};
    if (WinSock::select(0, &readable, nullptr, nullptr, &wait) <= 0) return;
    if (FD_ISSET(listen_socket_, &readable)) {
        SOCKET accepted = accept(listen_socket_, nullptr, nullptr);
        if (accepted != INVALID_SOCKET) {
            // The new socket was not in the set given to select, so the loop below skips it and
            // its first data waits for the next call.
            connections.push_back(accepted);
            ++open_connections_;
        }
    }
    std::vector<char> buffer(kBufferSize);
    for (auto it = connections.begin(); it != connections.end();) {
        if (!FD_ISSET(*it, &readable)) {
            ++it;
            continue;
        }
        int n = recv(*it, buffer.data(), static_cast<int>(buffer.size()), 0);
        // A result of 0 means the client closed and a negative one an error; both, like a failed
        // send, drop the connection below.
        if (n > 0 && SendAll(*it, std::string(buffer.data(), static_cast<size_t>(n)))) {
            ++it;
            continue;
        }
        closesocket(*it);
        // Lowered only after the close, so a test that sees 0 knows the peer's sockets are already
        // closed.
        --open_connections_;
        // erase returns the next element, which is why the loop header has no increment.
        it = connections.erase(it);
    }
}

}  // namespace r7test
