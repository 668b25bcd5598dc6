#include "AccessTestSupport.h"

#include <cstring>

#include "Strings.h"

namespace r7test {

namespace {

constexpr int kStartAttempts = 20;
constexpr int kReceiveTimeoutMs = 20000;

// An IPv4 record, or an IPv6 one for a text with a colon.
sockaddr_storage InetRecord(const char* iAddress, int iPort, int* oLength) {
    sockaddr_storage storage{};
    if (std::strchr(iAddress, ':') != nullptr) {
        sockaddr_in6 record{};
        record.sin6_family = AF_INET6;
        record.sin6_port = htons(static_cast<WinSock::u_short>(iPort));
        inet_pton(AF_INET6, iAddress, &record.sin6_addr);
        std::memcpy(&storage, &record, sizeof record);
        *oLength = sizeof record;
        return storage;
    }
    sockaddr_in record{};
    record.sin_family = AF_INET;
    record.sin_port = htons(static_cast<WinSock::u_short>(iPort));
    record.sin_addr.s_addr = inet_addr(iAddress);
    std::memcpy(&storage, &record, sizeof record);
    *oLength = sizeof record;
    return storage;
}

SOCKET BoundAndConnected(int iType, const char* iSource, const char* iTarget, int iPort) {
    int source_length = 0, target_length = 0;
    const sockaddr_storage source = InetRecord(iSource, 0, &source_length);
    const sockaddr_storage target = InetRecord(iTarget, iPort, &target_length);
    SOCKET s = socket(source.ss_family, iType, 0);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&source), source_length) != 0 ||
        connect(s, reinterpret_cast<const sockaddr*>(&target), target_length) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return INVALID_SOCKET;
    }
    SetReceiveTimeout(s, kReceiveTimeoutMs);
    return s;
}

}  // namespace

int PeerNotingDispatcher::Dispatch(ZELChannel* iChannel) {
    int port = 0;
    const std::string text = KorBase::WideCharToMultiByte(iChannel->getRemoteAddr(&port), false);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        peers_.push_back(text.substr(0, text.rfind('-')) + ":" +
                         std::to_string(ntohs(static_cast<WinSock::u_short>(port))));
    }
    return EchoDispatcher::Dispatch(iChannel);
}

std::vector<std::string> PeerNotingDispatcher::Peers() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return peers_;
}

ServerHandle StartServerWith(ZELNetDispatcher& iDispatcher, int iProtocol,
                             const ZELNetAccessSettings& iSettings, int& oPort, int& oStatus, int iThreads) {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        oPort = PickPort(iProtocol);
        ServerHandle server(ZELNetCreateServer(&iDispatcher, iProtocol, oPort, iThreads, nullptr));
        // Set before start, so the server never runs without its settings.
        EXPECT_EQ(ZELNetSetAccessSettings(server.get(), iSettings), 0);
        oStatus = server->start();
        if (oStatus == 0) return server;
        // Only a taken port is worth another try. After 20 taken ports oStatus still holds
        // E_ZEL_PORT_IN_USE.
        if (oStatus != E_ZEL_PORT_IN_USE) break;
    }
    return nullptr;
}

SOCKET ConnectFrom(const char* iSource, const char* iTarget, int iPort) {
    return BoundAndConnected(SOCK_STREAM, iSource, iTarget, iPort);
}

SOCKET DatagramFrom(const char* iSource, const char* iTarget, int iPort) {
    return BoundAndConnected(SOCK_DGRAM, iSource, iTarget, iPort);
}

bool EchoOver(SOCKET iSocket, const std::string& iPayload) {
    const std::string frame = Frame(iPayload);
    return SendAll(iSocket, frame) && ReceiveExactly(iSocket, frame.size()) == frame;
}

bool ClosedByServer(SOCKET iSocket) {
    char byte;
    const int received = recv(iSocket, &byte, 1, 0);
    // A receive timeout is a SOCKET_ERROR with another code, so a connection still open gives
    // false.
    return received == 0 || (received == SOCKET_ERROR && WSAGetLastError() == WinSock::WSAECONNRESET);
}

}  // namespace r7test
