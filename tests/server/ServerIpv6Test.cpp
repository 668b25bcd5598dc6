// Servers on IPv6: dual-stack and IPv6-only endpoints, each peer seen in its own family's form, and the
// access rules and PROXY headers with IPv6 addresses.
#include <algorithm>

#include "AccessTestSupport.h"
#include "Ipv6Support.h"
#include "Strings.h"

namespace r7test {
namespace {

class ServerIpv6Test : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (!HasIpv6Loopback()) GTEST_SKIP() << kNoIpv6Loopback;
    }
};

ServerHandle StartWith(ZELNetDispatcher& iDispatcher, int iProtocol, const ZELNetAccessSettings& iSettings,
                       int& oPort) {
    int status = 0;
    ServerHandle server = StartServerWith(iDispatcher, iProtocol, iSettings, oPort, status);
    EXPECT_TRUE(server) << ZELNetStatusText(status);
    return server;
}

ZELNetAccessSettings BoundTo(const char* iAddress) {
    ZELNetAccessSettings settings;
    settings.bind_address = iAddress;
    return settings;
}

// The port a socket was given, for comparing with what the host is told.
int LocalPort(SOCKET iSocket) {
    sockaddr_storage name{};
    int length = sizeof name;
    getsockname(iSocket, reinterpret_cast<sockaddr*>(&name), &length);
    return ntohs(reinterpret_cast<const sockaddr_in&>(name).sin_port);
}

bool Contains(const std::vector<std::string>& iAll, const std::string& iOne) {
    return std::find(iAll.begin(), iAll.end(), iOne) != iAll.end();
}

// The host saw the IPv6 peer bracketed and the IPv4 one plain, each with
// the port its socket has.
void ExpectEachInItsOwnForm(const std::vector<std::string>& iPeers, SOCKET iSix, SOCKET iFour) {
    EXPECT_TRUE(Contains(iPeers, "       [::1]:" + std::to_string(LocalPort(iSix))))
        << ::testing::PrintToString(iPeers);
    EXPECT_TRUE(Contains(iPeers, "   127.0.0.1:" + std::to_string(LocalPort(iFour))))
        << ::testing::PrintToString(iPeers);
}

// A dual-stack endpoint that told the host ::ffff:127.0.0.1, or a host
// text that cut an IPv6 address, would break every host rule that reads
// the peer; an endpoint left IPv6-only would shut IPv4 clients out.
TEST_F(ServerIpv6Test, DualStackServesBothFamiliesEachInItsOwnForm) {
    PeerNotingDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_TCP, BoundTo("::"), port);
    ASSERT_TRUE(server);
    SOCKET six = ConnectFrom("::1", "::1", port);
    SOCKET four = ConnectFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_NE(six, INVALID_SOCKET);
    ASSERT_NE(four, INVALID_SOCKET);
    EXPECT_TRUE(EchoOver(six, "over six"));
    EXPECT_TRUE(EchoOver(four, "over four"));
    ExpectEachInItsOwnForm(dispatcher.Peers(), six, four);
    closesocket(six);
    closesocket(four);
    server->stop();
}

// Without a bind address the endpoint must stay what it always was (IPv4
// on every address); an IPv6 bind address must not open IPv4 as well.
TEST_F(ServerIpv6Test, EachEndpointListensOnItsOwnFamilyOnly) {
    EchoDispatcher dispatcher;
    const struct {
        const char* bind;
        const char* reached;
        const char* refused;
    } cases[] = {{"", "127.0.0.1", "::1"}, {"::1", "::1", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1", "::1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bind);
        int port = 0;
        ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_TCP, BoundTo(c.bind), port);
        ASSERT_TRUE(server);
        SOCKET reached = ConnectFrom(c.reached, c.reached, port);
        EXPECT_TRUE(EchoOver(reached, "here"));
        closesocket(reached);
        EXPECT_EQ(ConnectFrom(c.refused, c.refused, port), INVALID_SOCKET);
        server->stop();
    }
}

// A datagram server that answered an IPv6 sender at an IPv4 record (or
// the other way round) would lose every reply; each sender is answered in
// its own family and shown to the host in its own form.
TEST_F(ServerIpv6Test, DatagramsOfBothFamiliesAreAnsweredToTheirSenders) {
    PeerNotingDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_UDP, BoundTo("::"), port);
    ASSERT_TRUE(server);
    SOCKET six = DatagramFrom("::1", "::1", port);
    SOCKET four = DatagramFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_NE(six, INVALID_SOCKET);
    ASSERT_NE(four, INVALID_SOCKET);
    // The host is told a datagram's sender once it has read it: the last
    // round shows the sender of the one before.
    for (SOCKET s : {six, four, six}) {
        ASSERT_EQ(send(s, "ping", 4, 0), 4);
        char answer[16];
        ASSERT_EQ(recv(s, answer, sizeof answer, 0), 4);
        EXPECT_EQ(std::string(answer, 4), "ping");
    }
    ExpectEachInItsOwnForm(dispatcher.Peers(), six, four);
    closesocket(six);
    closesocket(four);
    server->stop();
}

// Rules that compared an IPv6 peer with IPv4 ranges (or an IPv4 peer of a
// dual-stack socket in its mapped form with IPv6 ones) would let the wrong
// peers in; each refusal names the peer as the host sees it.
TEST_F(ServerIpv6Test, AllowedPeersJudgesEachFamilyByItsOwnRanges) {
    EchoDispatcher dispatcher;
    const struct {
        const char* allowed;
        const char* in;
        const char* out;
    } cases[] = {
        {"::1", "::1", "127.0.0.1"},
        {"2001:db8::/32, 127.0.0.0/8", "127.0.0.1", "::1"},
        {"::/0", "::1", "127.0.0.1"},
        {"0.0.0.0/0", "127.0.0.1", "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowed);
        ZELNetAccessSettings settings = BoundTo("::");
        settings.allowed_peers = c.allowed;
        int port = 0;
        ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_TCP, settings, port);
        ASSERT_TRUE(server);
        LogCapture log(false);
        SOCKET outsider = ConnectFrom(c.out, c.out, port);
        EXPECT_TRUE(ClosedByServer(outsider));
        closesocket(outsider);
        EXPECT_TRUE(WaitFor([&] {
            return log.Count(std::string("connection from ") + c.out + " closed: not in AllowedPeers",
                             "Warning") == 1;
        }));
        SOCKET member = ConnectFrom(c.in, c.in, port);
        EXPECT_TRUE(EchoOver(member, "member"));
        closesocket(member);
        server->stop();
    }

    ZELNetAccessSettings datagrams = BoundTo("::");
    datagrams.allowed_peers = "127.0.0.1";
    int port = 0;
    ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_UDP, datagrams, port);
    ASSERT_TRUE(server);
    LogCapture log(false);
    SOCKET stranger = DatagramFrom("::1", "::1", port);
    ASSERT_EQ(send(stranger, "stranger", 8, 0), 8);
    EXPECT_TRUE(
        WaitFor([&] { return log.Count("datagram from ::1 dropped: not in AllowedPeers", "Warning") == 1; }));
    closesocket(stranger);
    server->stop();
}

// A per-peer count keyed by IPv4 only would put every IPv6 peer in one
// place (or none); the IPv6 peer's /64 and each IPv4 address count apart.
TEST_F(ServerIpv6Test, MaxConnectionsPerPeerCountsIpv6PeersApartFromIpv4) {
    EchoDispatcher dispatcher;
    ZELNetAccessSettings settings = BoundTo("::");
    settings.max_connections_per_peer = 1;
    int port = 0;
    ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_TCP, settings, port);
    ASSERT_TRUE(server);
    LogCapture log(false);
    SOCKET first = ConnectFrom("::1", "::1", port);
    ASSERT_TRUE(EchoOver(first, "first"));
    SOCKET second = ConnectFrom("::1", "::1", port);
    EXPECT_TRUE(ClosedByServer(second));
    closesocket(second);
    EXPECT_TRUE(WaitFor([&] {
        return log.Count("connection from ::1 closed: MaxConnectionsPerPeer (1) reached", "Warning") == 1;
    }));
    SOCKET four = ConnectFrom("127.0.0.1", "127.0.0.1", port);
    EXPECT_TRUE(EchoOver(four, "four"));
    closesocket(four);
    closesocket(first);
    server->stop();
}

// A host picks new addresses within its /64 at will, so a limit per
// /128 would not hold it: two addresses of one /64 share the count, and
// the next /64 has its own.
TEST_F(ServerIpv6Test, MaxConnectionsPerPeerCountsAnIpv6PeerByItsSlash64) {
    EchoDispatcher dispatcher;
    ZELNetAccessSettings settings = BoundTo("::1");
    settings.proxy_protocol_from = "::1";
    settings.max_connections_per_peer = 1;
    int port = 0;
    ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_TCP, settings, port);
    ASSERT_TRUE(server);
    SOCKET held = ConnectFrom("::1", "::1", port);
    ASSERT_TRUE(SendAll(held, "PROXY TCP6 2001:db8::1 ::1 1000 34952\r\n"));
    ASSERT_TRUE(EchoOver(held, "holds the /64"));
    const struct {
        const char* client;
        bool served;
    } cases[] = {
        {"2001:db8::2", false},
        {"2001:db8::ffff:1", false},
        {"2001:db8:0:1::1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        LogCapture log(false);
        SOCKET balancer = ConnectFrom("::1", "::1", port);
        ASSERT_TRUE(SendAll(balancer, std::string("PROXY TCP6 ") + c.client + " ::1 2000 34952\r\n"));
        if (c.served) {
            EXPECT_TRUE(EchoOver(balancer, "its own /64"));
        } else {
            EXPECT_TRUE(ClosedByServer(balancer));
            EXPECT_TRUE(WaitFor([&] {
                return log.Count(std::string("connection from ") + c.client +
                                     " closed: MaxConnectionsPerPeer (1) reached",
                                 "Warning") == 1;
            }));
        }
        closesocket(balancer);
    }
    closesocket(held);
    server->stop();
}

// The multicast calls take IPv4 groups on an IPv4 endpoint only: an IPv6
// one must refuse them with the option status, not join on the side.
TEST_F(ServerIpv6Test, MulticastStaysWithIpv4Endpoints) {
    EchoDispatcher dispatcher;
    for (const char* bind : {"::1", "::"}) {
        SCOPED_TRACE(bind);
        int port = 0;
        ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_UDP, BoundTo(bind), port);
        ASSERT_TRUE(server);
        LogCapture log(false);
        EXPECT_EQ(server->JoinMulticastGroup(u"224.1.2.3"), static_cast<int>(E_ZEL_MULTICAST_FAILED));
        EXPECT_EQ(log.Count("setsockopt(IP_ADD_MEMBERSHIP) failed", "Error"), 1u);
        server->stop();
    }
}

// Version 2 as a balancer sends it for an IPv6 client: PROXY, AF_INET6, stream.
std::string V2Ipv6Header(const char* iClient, uint16_t iPort) {
    std::string header("\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24", 16);
    unsigned char client[16], server[16];
    inet_pton(AF_INET6, iClient, client);
    inet_pton(AF_INET6, "::1", server);
    header.append(reinterpret_cast<const char*>(client), 16);
    header.append(reinterpret_cast<const char*>(server), 16);
    header += static_cast<char>(iPort >> 8);
    header += static_cast<char>(iPort & 0xFF);
    return header + std::string("\x88\x88", 2);
}

// A balancer on ::1 that names IPv6 clients: the host must see each
// client's own address and port, AllowedPeers must judge the client (not
// the balancer), and a Trace record says which balancer it came through.
TEST_F(ServerIpv6Test, ProxyHeadersNameIpv6ClientsThatEveryRuleJudges) {
    PeerNotingDispatcher dispatcher;
    ZELNetAccessSettings settings = BoundTo("::1");
    settings.proxy_protocol_from = "::1";
    settings.allowed_peers = "2001:db8::/32";
    int port = 0;
    ServerHandle server = StartWith(dispatcher, ZEL_PROTOCOL_TCP, settings, port);
    ASSERT_TRUE(server);
    const struct {
        std::string header;
        const char* peer;  // as the host sees it, empty: refused
    } cases[] = {
        {"PROXY TCP6 2001:db8::7 ::1 4711 34952\r\n", "[2001:db8::7]:4711"},
        {V2Ipv6Header("2001:db8:0:1::9", 40000), "[2001:db8:0:1::9]:40000"},
        {"PROXY TCP6 2001:db9::1 ::1 1 2\r\n", ""},
        {V2Ipv6Header("::ffff:192.0.2.7", 7), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        LogCapture log;
        SOCKET balancer = ConnectFrom("::1", "::1", port);
        ASSERT_TRUE(SendAll(balancer, c.header));
        if (*c.peer == '\0') {
            EXPECT_TRUE(ClosedByServer(balancer));
            closesocket(balancer);
            continue;
        }
        const size_t seen_before = dispatcher.Peers().size();
        EXPECT_TRUE(EchoOver(balancer, "behind the balancer"));
        closesocket(balancer);
        // The end of the case before may be dispatched after this echo: the
        // client is looked for among the dispatches since the case began.
        const std::vector<std::string> peers = dispatcher.Peers();
        std::vector<std::string> since;
        for (size_t i = seen_before; i < peers.size(); ++i)
            since.push_back(peers[i].substr(peers[i].find_first_not_of(' ')));
        EXPECT_TRUE(Contains(since, c.peer)) << ::testing::PrintToString(since);
        EXPECT_EQ(log.Count("through the balancer ::1", "Trace"), 1u);
    }
    ZELNetAccessCounts counts;
    ZELNetGetAccessCounts(server.get(), counts);
    EXPECT_EQ(counts.not_allowed, 2u);
    server->stop();
}

}  // namespace
}  // namespace r7test
