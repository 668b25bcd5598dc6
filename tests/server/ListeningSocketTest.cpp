// A TCP server serving a listening socket the host was given.
#include "Ipv6Support.h"
#include "ServerTestSupport.h"
#include "WinSockTestSupport.h"
#include "ZELNetListeningSocket.h"

namespace r7test {
namespace {

class ListeningSocketTest : public ServerTest {};

TEST_F(ListeningSocketTest, ServesTheHostsSocketAndClientsOfTheGapAfterARestart) {
    // Catches a server that opens an endpoint of its own instead, and one
    // whose stop ends the host's socket: a client that connects while the
    // server is stopped must be served by the next start.
    unsigned short port = 0;
    const SOCKET host_socket = ws::TcpListener(&port);
    ASSERT_NE(host_socket, INVALID_SOCKET);
    EchoDispatcher dispatcher;
    {
        // Made for another port, which must not be opened.
        ServerHandle server(ZELNetCreateServer(&dispatcher, 1, PickPort(1), 2, nullptr));
        ASSERT_EQ(ZELNetSetServerListeningSocket(server.get(), WinSock::Testing::DescriptorOf(host_socket)),
                  0);
        ASSERT_EQ(server->start(), 0);
        ClientHandle before = ConnectClient(1, port);
        ASSERT_TRUE(before);
        EXPECT_TRUE(Echoes(*before, "first run"));
        ASSERT_EQ(server->stop(), 0);

        ClientHandle in_the_gap = ConnectClient(1, port);
        ASSERT_TRUE(in_the_gap) << "the host's socket stopped listening with the server";
        ASSERT_EQ(server->start(), 0);
        EXPECT_TRUE(Echoes(*in_the_gap, "second run"));
        in_the_gap->disconnect();
        before->disconnect();
        ASSERT_EQ(server->stop(), 0);
    }
    closesocket(host_socket);
}

TEST_F(ListeningSocketTest, ServesAnIpv6ListenerItWasGiven) {
    // Catches an IPv6 socket refused, or served as IPv4 (a service
    // manager's ListenStream=[::]:PORT gives one).
    if (!HasIpv6Loopback()) GTEST_SKIP() << kNoIpv6Loopback;
    const SOCKET host_socket = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_NE(host_socket, INVALID_SOCKET);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr.u.Byte[15] = 1;
    int length = sizeof address;
    ASSERT_EQ(bind(host_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(host_socket, 16), 0);
    ASSERT_EQ(getsockname(host_socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin6_port);
    EchoDispatcher dispatcher;
    {
        ServerHandle server(ZELNetCreateServer(&dispatcher, 1, PickPort(1), 1, nullptr));
        ASSERT_EQ(ZELNetSetServerListeningSocket(server.get(), WinSock::Testing::DescriptorOf(host_socket)),
                  0);
        ASSERT_EQ(server->start(), 0);
        ClientHandle client(ZELNetCreateClient(u"::1", 1, port));
        ASSERT_EQ(client->connectServer(true), 0);
        EXPECT_TRUE(Echoes(*client, "over IPv6"));
        client->disconnect();
        ASSERT_EQ(server->stop(), 0);
    }
    closesocket(host_socket);
}

TEST_F(ListeningSocketTest, RefusesWhatItCannotServe) {
    // Catches a socket taken by a server that cannot serve it, or one that
    // is no listening TCP socket, found out only when clients are refused.
    unsigned short port = 0;
    const SOCKET listening = ws::TcpListener(&port);
    const SOCKET unlistened = socket(AF_INET, SOCK_STREAM, 0);
    EchoDispatcher dispatcher;
    ServerHandle tcp(ZELNetCreateServer(&dispatcher, 1, PickPort(1), 1, nullptr));
    ServerHandle udp(ZELNetCreateServer(&dispatcher, 4, PickPort(4), 1, nullptr));
    struct Case {
        const char* what;
        ZELNetServer* server;
        SOCKET given;
        int status;
    };
    const Case cases[] = {
        {"a null server", nullptr, listening, E_POINTER},
        {"a UDP server", udp.get(), listening, E_FAIL},
        {"a socket that does not listen", tcp.get(), unlistened, E_FAIL},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(ZELNetSetServerListeningSocket(c.server, WinSock::Testing::DescriptorOf(c.given)), c.status)
            << c.what;
    }
    {
        LogCapture log;
        EXPECT_EQ(ZELNetSetServerListeningSocket(tcp.get(), WinSock::Testing::DescriptorOf(unlistened)),
                  E_FAIL);
        EXPECT_EQ(log.Count("is no listening TCP socket (WSAEINVAL)!", "Error"), 1u);
    }
    ASSERT_EQ(tcp->start(), 0);
    EXPECT_EQ(ZELNetSetServerListeningSocket(tcp.get(), WinSock::Testing::DescriptorOf(listening)), E_FAIL)
        << "a started server";
    ASSERT_EQ(tcp->stop(), 0);
    closesocket(unlistened);
    closesocket(listening);
}

}  // namespace
}  // namespace r7test
