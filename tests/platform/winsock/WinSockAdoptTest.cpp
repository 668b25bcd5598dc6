// A handle of the layer for a listening socket another program owns.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"
#include "WinSockTesting.h"

namespace {

using r7test::ws::LoopbackAddress;
using r7test::ws::TcpListener;
using r7test::ws::UdpSocket;

class WinSockAdopt : public ::testing::Test {
protected:
    r7test::ws::WinSockSession session_;
};

TEST_F(WinSockAdopt, RefusesWhatIsNoListeningIpv4StreamSocket) {
    // Catches a descriptor taken whatever it is, so that the server would
    // select and accept on something that never brings a connection.
    // (IPv4 and IPv6 listeners are taken; the other test shows one.)
    const SOCKET unlistened = socket(AF_INET, SOCK_STREAM, 0);
    unsigned short port = 0;
    const SOCKET datagram = UdpSocket(&port);
    const SOCKET emulated = socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX);
    ASSERT_NE(unlistened, INVALID_SOCKET);
    ASSERT_NE(datagram, INVALID_SOCKET);
    ASSERT_NE(emulated, INVALID_SOCKET);
    struct Case {
        const char* what;
        int descriptor;
        int error;
    };
    const Case cases[] = {
        {"negative", -1, WinSock::WSAENOTSOCK},
        {"standard input, no socket", 0, WinSock::WSAENOTSOCK},
        {"a Unix socket", WinSock::Testing::DescriptorOf(emulated), WinSock::WSAEAFNOSUPPORT},
        {"UDP", WinSock::Testing::DescriptorOf(datagram), WinSock::WSAESOCKTNOSUPPORT},
        {"TCP not listening", WinSock::Testing::DescriptorOf(unlistened), WinSock::WSAEINVAL},
    };
    const long open_before = WinSock::Testing::OpenSocketCount();
    for (const Case& c : cases) {
        WSASetLastError(0);
        EXPECT_EQ(WinSock::AdoptListeningSocket(c.descriptor), INVALID_SOCKET) << c.what;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(WinSock::Testing::OpenSocketCount(), open_before);
    closesocket(unlistened);
    closesocket(datagram);
    closesocket(emulated);
}

TEST_F(WinSockAdopt, ClosingTheHandleLeavesTheOwnersSocketListening) {
    // Catches a close that shuts the shared socket down (as it does to wake
    // callers blocked on a socket of its own): the owner's listener would
    // stop taking connections, and a restarted server would find it dead.
    unsigned short port = 0;
    const SOCKET owner = TcpListener(&port);
    ASSERT_NE(owner, INVALID_SOCKET);
    const SOCKET adopted = WinSock::AdoptListeningSocket(WinSock::Testing::DescriptorOf(owner));
    ASSERT_NE(adopted, INVALID_SOCKET);
    EXPECT_NE(WinSock::Testing::DescriptorOf(adopted), WinSock::Testing::DescriptorOf(owner));
    // A select in progress on the handle, as a server's thread has one.
    const long selects_before = WinSock::Testing::CallCount(WinSock::Testing::Call::Select);
    std::thread waiting([adopted] {
        WinSock::fd_set readable{};
        FD_SET(adopted, &readable);
        WinSock::timeval limit{0, 300000};
        select(0, &readable, nullptr, nullptr, &limit);
    });
    EXPECT_TRUE(r7test::WaitFor(
        [&] { return WinSock::Testing::CallCount(WinSock::Testing::Call::Select) > selects_before; }));
    EXPECT_EQ(closesocket(adopted), 0);
    waiting.join();

    const SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(port);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const SOCKET accepted = accept(owner, nullptr, nullptr);
    EXPECT_NE(accepted, INVALID_SOCKET);
    closesocket(accepted);
    closesocket(client);
    closesocket(owner);
}

}  // namespace
