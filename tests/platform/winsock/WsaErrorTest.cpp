// The error numbers a failing call leaves behind, and the names logs and the tool show for them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestSupport.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"
#include "WinSockTesting.h"

namespace {

using namespace WinSock;

const sockaddr* AsAddress(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }

// A port that was free a moment ago and has no listener.
unsigned short ClosedPort() {
    unsigned short port = 0;
    SOCKET s = r7test::ws::TcpListener(&port);
    closesocket(s);
    return port;
}

class WsaError : public ::testing::Test {
protected:
    r7test::ws::WinSockSession session_;
};

TEST_F(WsaError, AFailingCallLeavesItsCodeUnderItsName) {
    // Catches a Linux errno that reaches the caller untranslated or as the
    // wrong Windows code (a reset peer as a generic failure, a time-out as
    // would-block), and a code that a log or the tool cannot name.
    struct Case {
        const char* what;
        int code;
        const char* name;
        // Makes the call fail; false when the set-up itself failed.
        std::function<bool()> fail;
    };
    const Case cases[] = {
        {"connect to a closed loopback port", WSAECONNREFUSED, "WSAECONNREFUSED",
         [] {
             const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
             const sockaddr_in closed = r7test::ws::LoopbackAddress(ClosedPort());
             const bool failed = connect(s, AsAddress(closed), sizeof closed) == SOCKET_ERROR;
             const int error = WSAGetLastError();
             closesocket(s);
             WSASetLastError(error);
             return failed;
         }},
        {"bind to a port another socket listens on", WSAEADDRINUSE, "WSAEADDRINUSE",
         [] {
             unsigned short port = 0;
             const SOCKET first = r7test::ws::TcpListener(&port);
             const SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
             const sockaddr_in address = r7test::ws::LoopbackAddress(port);
             const bool failed = bind(second, AsAddress(address), sizeof address) == SOCKET_ERROR;
             const int error = WSAGetLastError();
             closesocket(second);
             closesocket(first);
             WSASetLastError(error);
             return failed;
         }},
        {"send on a handle already closed", WSAENOTSOCK, "WSAENOTSOCK",
         [] {
             const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
             closesocket(s);
             return send(s, "x", 1, 0) == SOCKET_ERROR;
         }},
        {"receive past its time-out", WSAETIMEDOUT, "WSAETIMEDOUT",
         [] {
             r7test::ws::StreamPair pair;
             const int ms = 20;
             setsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
             char byte;
             return pair.ok() && recv(pair.server, &byte, 1, 0) == SOCKET_ERROR;
         }},
        {"send after the peer reset the connection", WSAECONNRESET, "WSAECONNRESET",
         [] {
             r7test::ws::StreamPair pair;
             const u_short hard[2] = {1, 0};  // linger on, zero seconds: a reset
             setsockopt(pair.client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                        sizeof hard);
             pair.CloseClient();
             // The first send may still be taken; the reset comes back for a later one.
             return pair.server != INVALID_SOCKET &&
                    r7test::WaitFor([&] { return send(pair.server, "x", 1, 0) == SOCKET_ERROR; });
         }},
        {"send after shutting the sending side", WSAESHUTDOWN, "WSAESHUTDOWN",
         [] {
             r7test::ws::StreamPair pair;
             return pair.ok() && shutdown(pair.server, SD_SEND) == 0 &&
                    send(pair.server, "x", 1, 0) == SOCKET_ERROR;
         }},
        {"receive a datagram into too short a buffer", WSAEMSGSIZE, "WSAEMSGSIZE",
         [] {
             unsigned short port = 0;
             const SOCKET s = r7test::ws::UdpSocket(&port);
             const sockaddr_in self = r7test::ws::LoopbackAddress(port);
             char buffer[2];
             const bool failed = sendto(s, "four", 4, 0, AsAddress(self), sizeof self) == 4 &&
                                 recv(s, buffer, sizeof buffer, 0) == SOCKET_ERROR;
             const int error = WSAGetLastError();
             closesocket(s);
             WSASetLastError(error);
             return failed;
         }},
        {"select without a socket", WSAEINVAL, "WSAEINVAL",
         [] {
             WinSock::fd_set none;
             FD_ZERO(&none);
             WinSock::timeval no_wait{0, 0};
             return WinSock::select(0, &none, nullptr, nullptr, &no_wait) == SOCKET_ERROR;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WSASetLastError(0);
        ASSERT_TRUE(c.fail()) << "the call did not fail";
        const int code = WSAGetLastError();
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(WsaErrorName(code), c.name);
    }
}

TEST(WsaErrorName, AnyErrnoBecomesANamedWindowsCode) {
    // Catches an errno that leaks through untranslated (Linux numbers are
    // small, Windows' above 10000), or a code without a name in the list,
    // which a log would show as a bare number.
    for (int e = 1; e < 134; ++e) {
        const int code = Testing::WsaErrorFromErrno(e);
        EXPECT_GE(code, 10000) << "errno " << e;
        EXPECT_EQ(std::string(WsaErrorName(code)).rfind("WSA", 0), 0u) << "errno " << e;
        EXPECT_EQ(std::string(WsaErrorName(code)).find("error"), std::string::npos) << "errno " << e;
    }
    EXPECT_STREQ(WsaErrorName(12345), "WSA error 12345");
}

}  // namespace
