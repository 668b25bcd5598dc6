#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"

namespace {

class WinSockStream : public ::testing::Test {
protected:
    r7test::ws::WinSockSession session_;
};

const sockaddr* AsAddress(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }

// A port that was free a moment ago and has no listener.
unsigned short ClosedPort() {
    unsigned short port = 0;
    SOCKET s = r7test::ws::TcpListener(&port);
    closesocket(s);
    return port;
}

// Catches a port-in-use bind that reports a generic error instead of WSAEADDRINUSE.
TEST_F(WinSockStream, BindToAPortInUseFailsWithAddrInUse) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        unsigned short port = 0;
        SOCKET first = type == SOCK_STREAM ? r7test::ws::TcpListener(&port) : r7test::ws::UdpSocket(&port);
        ASSERT_NE(first, INVALID_SOCKET);
        SOCKET second = socket(AF_INET, type, 0);
        const int on = 1;
        // The second socket asks for reuse, as the library's UDP endpoint does; the first did not.
        ASSERT_EQ(setsockopt(second, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), 4), 0);
        const sockaddr_in address = r7test::ws::LoopbackAddress(port);
        EXPECT_EQ(bind(second, AsAddress(address), sizeof address), SOCKET_ERROR) << type;
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAEADDRINUSE) << type;
        closesocket(second);
        closesocket(first);
    }
}

// Catches a listener that cannot bind its port while connections of an
// earlier listener still hold it (one in TIME_WAIT, one open), as Windows
// allows, or a second listener that is then let bind the same port.
TEST_F(WinSockStream, ListenerBindsBesideOldConnectionsButNotBesideAListener) {
    unsigned short port = 0;
    SOCKET old_listener = r7test::ws::TcpListener(&port);
    ASSERT_NE(old_listener, INVALID_SOCKET);
    const sockaddr_in address = r7test::ws::LoopbackAddress(port);
    SOCKET clients[2], served[2];
    for (int i = 0; i < 2; ++i) {
        clients[i] = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(clients[i], AsAddress(address), sizeof address), 0);
        served[i] = accept(old_listener, nullptr, nullptr);
        ASSERT_NE(served[i], INVALID_SOCKET);
    }
    // The server's side closes first, so its end stays in TIME_WAIT.
    closesocket(served[0]);
    char byte;
    EXPECT_EQ(recv(clients[0], &byte, 1, 0), 0);
    closesocket(clients[0]);
    closesocket(old_listener);

    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(bind(listener, AsAddress(address), sizeof address), 0) << WSAGetLastError();
    EXPECT_EQ(listen(listener, 4), 0);
    int reuse = -1, length = sizeof reuse;
    EXPECT_EQ(getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &length), 0);
    EXPECT_EQ(reuse, 0) << "reads back what the host set, not what the layer uses";
    SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(bind(second, AsAddress(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEADDRINUSE);
    for (SOCKET s : {second, listener, served[1], clients[1]}) closesocket(s);
}

// Catches connect failures that are not WSAECONNREFUSED, or a socket that cannot retry after one.
TEST_F(WinSockStream, RefusedConnectCanBeRetriedOnTheSameSocket) {
    const unsigned short port = ClosedPort();
    const sockaddr_in address = r7test::ws::LoopbackAddress(port);
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(connect(client, AsAddress(address), sizeof address), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAECONNREFUSED);
    }
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(bind(listener, AsAddress(address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const int size = 32768;
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), 4), 0);
    EXPECT_EQ(connect(client, AsAddress(address), sizeof address), 0);
    SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);
    char text[] = "after retries";
    EXPECT_EQ(send(client, text, sizeof text, 0), static_cast<int>(sizeof text));
    char got[sizeof text] = {};
    EXPECT_EQ(recv(server, got, sizeof got, 0), static_cast<int>(sizeof got));
    EXPECT_STREQ(got, text);
    closesocket(server);
    closesocket(client);
    closesocket(listener);
}

// Catches time-outs taken as seconds or as a timeval, or reported as EAGAIN's would-block code.
TEST_F(WinSockStream, ReceiveTimeOutIsMillisecondsAndFailsWithTimedOut) {
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    const uint32_t timeout_ms = 150;
    ASSERT_EQ(setsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), 4),
              0);
    uint32_t read_back = 0;
    int length = sizeof read_back;
    ASSERT_EQ(getsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&read_back), &length),
              0);
    EXPECT_EQ(read_back, timeout_ms);
    EXPECT_EQ(length, 4);
    char byte;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recv(pair.server, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // 0 means no time-out: the receive waits for the data.
    const uint32_t none = 0;
    ASSERT_EQ(setsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&none), 4), 0);
    ASSERT_EQ(send(pair.client, "z", 1, 0), 1);
    EXPECT_EQ(recv(pair.server, &byte, 1, 0), 1);
    // A short option value is refused.
    EXPECT_EQ(setsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&none), 2),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
}

// Catches a send that blocks forever, or fails with the wrong code, once its time-out expires.
TEST_F(WinSockStream, SendTimeOutFailsWithTimedOut) {
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    const uint32_t timeout_ms = 100;
    const int small = 4096;
    setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), 4);
    setsockopt(pair.server, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), 4);
    ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms), 4),
              0);
    std::vector<char> block(65536, 'x');
    int result = 0;
    for (int i = 0; i < 10000 && result != SOCKET_ERROR; ++i)
        result = send(pair.client, block.data(), 65536, 0);
    ASSERT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAETIMEDOUT);
}

// Catches SIGPIPE reaching the host when sending to a peer that has gone.
TEST_F(WinSockStream, SendToAGonePeerFailsWithoutSignal) {
    void (*previous)(int) = std::signal(SIGPIPE, SIG_DFL);
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    pair.CloseServer();
    // The first send after the peer closed may still be accepted; the reset follows.
    int result = 0;
    r7test::WaitFor([&] {
        result = send(pair.client, "data", 4, 0);
        return result == SOCKET_ERROR;
    });
    EXPECT_EQ(result, SOCKET_ERROR);
    const int error = WSAGetLastError();
    EXPECT_TRUE(error == WinSock::WSAECONNRESET || error == WinSock::WSAECONNABORTED)
        << WinSock::WsaErrorName(error);
    std::signal(SIGPIPE, previous);
}

// Catches shut-down directions that Linux lets pass silently but Windows refuses.
TEST_F(WinSockStream, ShutdownDirectionsFailLaterCallsWithShutdown) {
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_EQ(WinSock::shutdown(pair.client, SD_SEND), 0);
    EXPECT_EQ(send(pair.client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAESHUTDOWN);
    char byte;
    EXPECT_EQ(recv(pair.server, &byte, 1, 0), 0) << "the peer sees the end of the stream";
    ASSERT_EQ(WinSock::shutdown(pair.server, SD_RECEIVE), 0);
    EXPECT_EQ(recv(pair.server, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAESHUTDOWN);
    EXPECT_EQ(WinSock::shutdown(pair.server, 7), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
}

// Catches addresses reported in Linux's layout or unchecked short buffers.
TEST_F(WinSockStream, AcceptAndNamesReportWindowsRecords) {
    unsigned short port = 0;
    SOCKET listener = r7test::ws::TcpListener(&port);
    ASSERT_NE(listener, INVALID_SOCKET);
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = r7test::ws::LoopbackAddress(port);
    ASSERT_EQ(connect(client, AsAddress(address), sizeof address), 0);
    sockaddr_in peer{};
    int length = sizeof peer;
    SOCKET server = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_NE(server, INVALID_SOCKET);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(peer.sin_port), r7test::ws::BoundPort(client));
    sockaddr_in name{};
    length = sizeof name;
    ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&name), &length), 0);
    EXPECT_EQ(ntohs(name.sin_port), port);
    length = 8;
    EXPECT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&name), &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
    SOCKET unbound = socket(AF_INET, SOCK_STREAM, 0);
    length = sizeof name;
    EXPECT_EQ(getsockname(unbound, reinterpret_cast<sockaddr*>(&name), &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
    EXPECT_EQ(getpeername(unbound, reinterpret_cast<sockaddr*>(&name), &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOTCONN);
    for (SOCKET s : {unbound, server, client, listener}) closesocket(s);
}

// Catches argument errors that reach the system or crash instead of a clear code.
TEST_F(WinSockStream, BadArgumentsGetClearCodes) {
    struct Case {
        const char* what;
        int af, type, protocol;
        int expected;
    };
    const Case cases[] = {
        {"unknown family", 99, SOCK_STREAM, 0, WinSock::WSAEAFNOSUPPORT},
        {"raw inet", AF_INET, SOCK_RAW, 0, WinSock::WSAESOCKTNOSUPPORT},
        {"udp over tcp", AF_INET, SOCK_STREAM, IPPROTO_UDP, WinSock::WSAEPROTONOSUPPORT},
        {"ipx datagram", AF_IPX, SOCK_DGRAM, NSPROTO_IPX, WinSock::WSAESOCKTNOSUPPORT},
        {"ipx stream without spx", AF_IPX, SOCK_STREAM, 0, WinSock::WSAEPROTONOSUPPORT},
        {"netbios stream", AF_NETBIOS, SOCK_STREAM, 0, WinSock::WSAESOCKTNOSUPPORT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET) << c.what;
        EXPECT_EQ(WSAGetLastError(), c.expected) << c.what;
    }
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(send(pair.client, nullptr, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
    char byte;
    EXPECT_EQ(recv(pair.client, &byte, -1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
    EXPECT_EQ(recv(pair.client, &byte, 1, 0x100), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEOPNOTSUPP);
    EXPECT_EQ(connect(pair.client, nullptr, 16), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
    const sockaddr_in address = r7test::ws::LoopbackAddress(1);
    EXPECT_EQ(bind(pair.client, AsAddress(address), 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
    EXPECT_EQ(accept(pair.client, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL) << "not listening";
    // MSG_PEEK leaves the data in place.
    ASSERT_EQ(send(pair.client, "pq", 2, 0), 2);
    char got[2];
    EXPECT_EQ(recv(pair.server, got, 1, MSG_PEEK), 1);
    EXPECT_EQ(recv(pair.server, got, 2, 0), 2);
    EXPECT_EQ(std::memcmp(got, "pq", 2), 0);
}

}  // namespace
