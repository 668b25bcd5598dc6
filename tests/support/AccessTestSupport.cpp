/*
 * Starts servers under access settings and opens client sockets whose source address the test
 * chooses, so one machine can play several peers. TCP and UDP clients go through the same
 * bind-then-connect helper and differ only in socket type. The caller owns each returned socket
 * and closes it.
 */
#include "AccessTestSupport.h"

namespace r7test {

namespace {

constexpr int kStartAttempts = 20;
constexpr int kReceiveTimeoutMs = 20000;

sockaddr_in InetRecord(const char* iAddress, int iPort) {
    sockaddr_in record{};
    record.sin_family = AF_INET;
    record.sin_port = htons(static_cast<WinSock::u_short>(iPort));
    record.sin_addr.s_addr = inet_addr(iAddress);
    return record;
}

SOCKET BoundAndConnected(int iType, const char* iSource, const char* iTarget, int iPort) {
    SOCKET s = socket(AF_INET, iType, 0);
    const sockaddr_in source = InetRecord(iSource, 0);
    const sockaddr_in target = InetRecord(iTarget, iPort);
    // Binding to port 0 before connecting fixes the source address and leaves the port to the
    // system. An invalid socket skips both calls.
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return INVALID_SOCKET;
    }
    SetReceiveTimeout(s, kReceiveTimeoutMs);
    return s;
}

}  // namespace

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
