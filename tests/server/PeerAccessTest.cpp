// Who may connect, and how many: AllowedPeers for connections and datagrams, MaxConnections and
// MaxConnectionsPerPeer.
#include "AccessTestSupport.h"

namespace r7test {
namespace {

class PeerAccessTest : public ServerTest {};

ZELNetAccessCounts CountsOf(ZELNetServer& iServer) {
    ZELNetAccessCounts counts;
    EXPECT_EQ(ZELNetGetAccessCounts(&iServer, counts), 0);
    return counts;
}

// A list that was not checked at accept, or checked only once the host had
// read the frame, would serve (or at least hand the host) a peer it was
// meant to keep out; the peers inside the list must still be served.
TEST_F(PeerAccessTest, ConnectionFromOutsideIsClosedBeforeItsFrameIsRead) {
    EchoDispatcher dispatcher;
    ZELNetAccessSettings settings;
    settings.allowed_peers = "127.0.0.1, 127.0.0.3/32";
    int port = 0, status = 0;
    ServerHandle server = StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, settings, port, status);
    ASSERT_TRUE(server) << ZELNetStatusName(status);
    LogCapture log(false);

    SOCKET outsider = ConnectFrom("127.0.0.2", "127.0.0.1", port);
    ASSERT_NE(outsider, INVALID_SOCKET);
    SendAll(outsider, Frame("let me in"));
    EXPECT_TRUE(ClosedByServer(outsider));
    closesocket(outsider);
    EXPECT_EQ(dispatcher.Dispatches(), 0);
    EXPECT_EQ(log.Count("connection from 127.0.0.2 closed: not in AllowedPeers", "Warning"), 1u);
    EXPECT_EQ(CountsOf(*server).not_allowed, 1u);

    for (const char* inside : {"127.0.0.1", "127.0.0.3"}) {
        SOCKET member = ConnectFrom(inside, "127.0.0.1", port);
        EXPECT_TRUE(EchoOver(member, "member")) << inside;
        closesocket(member);
    }
    server->stop();
}

// A datagram server that let the list pass would answer anyone; one that
// dropped more than the stranger's datagram would lose a member's.
TEST_F(PeerAccessTest, DatagramFromOutsideIsDroppedAndOthersStillServed) {
    EchoDispatcher dispatcher;
    ZELNetAccessSettings settings;
    settings.allowed_peers = "127.0.0.3";
    int port = 0, status = 0;
    ServerHandle server = StartServerWith(dispatcher, ZEL_PROTOCOL_UDP, settings, port, status);
    ASSERT_TRUE(server) << ZELNetStatusName(status);
    LogCapture log(false);

    SOCKET stranger = DatagramFrom("127.0.0.2", "127.0.0.1", port);
    SOCKET member = DatagramFrom("127.0.0.3", "127.0.0.1", port);
    ASSERT_EQ(send(stranger, "stranger", 8, 0), 8);
    ASSERT_EQ(send(stranger, std::string(3000, 's').data(), 3000, 0), 3000);
    // Sent after the stranger's: its echo shows theirs were taken off first.
    ASSERT_EQ(send(member, "member", 6, 0), 6);
    char answer[16];
    EXPECT_EQ(recv(member, answer, sizeof answer, 0), 6);
    EXPECT_EQ(dispatcher.Payloads(), std::vector<std::string>{"member"});
    EXPECT_EQ(log.Count("datagram from 127.0.0.2 dropped: not in AllowedPeers", "Warning"), 2u);
    EXPECT_EQ(CountsOf(*server).not_allowed, 2u);
    closesocket(stranger);
    closesocket(member);
    server->stop();
}

// One peer must not take every place: past its own limit its next
// connection is closed at once, while another peer still connects and the
// first one's open connections go on being served; a place comes back when
// one of them closes.
TEST_F(PeerAccessTest, PerPeerLimitHoldsWhileAnotherPeerStillConnects) {
    EchoDispatcher dispatcher;
    ZELNetAccessSettings settings;
    settings.max_connections_per_peer = 2;
    int port = 0, status = 0;
    ServerHandle server = StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, settings, port, status);
    ASSERT_TRUE(server) << ZELNetStatusName(status);
    LogCapture log(false);

    SOCKET first = ConnectFrom("127.0.0.2", "127.0.0.1", port);
    SOCKET second = ConnectFrom("127.0.0.2", "127.0.0.1", port);
    ASSERT_TRUE(EchoOver(first, "one"));
    ASSERT_TRUE(EchoOver(second, "two"));
    SOCKET third = ConnectFrom("127.0.0.2", "127.0.0.1", port);
    SendAll(third, Frame("three"));
    EXPECT_TRUE(ClosedByServer(third));
    closesocket(third);
    EXPECT_EQ(log.Count("connection from 127.0.0.2 closed: MaxConnectionsPerPeer (2) reached", "Warning"),
              1u);

    SOCKET other = ConnectFrom("127.0.0.3", "127.0.0.1", port);
    EXPECT_TRUE(EchoOver(other, "another peer"));
    EXPECT_TRUE(EchoOver(first, "still served"));
    EXPECT_TRUE(EchoOver(second, "still served"));

    closesocket(first);
    // The server notices the close when it next serves that socket.
    EXPECT_TRUE(WaitFor([&] {
        SOCKET again = ConnectFrom("127.0.0.2", "127.0.0.1", port);
        const bool served = EchoOver(again, "place back");
        closesocket(again);
        return served;
    }));
    closesocket(second);
    closesocket(other);
    EXPECT_EQ(CountsOf(*server).over_max_per_peer, log.Count("MaxConnectionsPerPeer (2) reached"));
    server->stop();
}

// The whole server's limit counts every peer's connections together, and
// a refusal must not take a place it never held.
TEST_F(PeerAccessTest, ServerLimitClosesTheConnectionPastIt) {
    EchoDispatcher dispatcher;
    ZELNetAccessSettings settings;
    settings.max_connections = 2;
    int port = 0, status = 0;
    ServerHandle server = StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, settings, port, status);
    ASSERT_TRUE(server) << ZELNetStatusName(status);
    LogCapture log(false);

    SOCKET a = ConnectFrom("127.0.0.2", "127.0.0.1", port);
    SOCKET b = ConnectFrom("127.0.0.3", "127.0.0.1", port);
    ASSERT_TRUE(EchoOver(a, "a"));
    ASSERT_TRUE(EchoOver(b, "b"));
    for (int i = 0; i < 3; ++i) {
        SOCKET c = ConnectFrom("127.0.0.4", "127.0.0.1", port);
        SendAll(c, Frame("c"));
        EXPECT_TRUE(ClosedByServer(c)) << i;
        closesocket(c);
    }
    EXPECT_EQ(log.Count("connection from 127.0.0.4 closed: MaxConnections (2) reached", "Warning"), 3u);
    EXPECT_EQ(CountsOf(*server).over_max_connections, 3u);
    EXPECT_TRUE(EchoOver(a, "a again"));
    closesocket(b);
    EXPECT_TRUE(WaitFor([&] {
        SOCKET c = ConnectFrom("127.0.0.4", "127.0.0.1", port);
        const bool served = EchoOver(c, "c at last");
        closesocket(c);
        return served;
    }));
    closesocket(a);
    server->stop();
}

}  // namespace
}  // namespace r7test
