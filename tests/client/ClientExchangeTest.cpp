// A client reaching a peer on this host over each protocol, and its lifetime.
#include "ClientFixture.h"

using namespace r7test;

namespace {

struct ProtocolCase {
    const char* name;
    PeerKind kind;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class ClientExchangeTest : public ClientTest, public ::testing::WithParamInterface<ProtocolCase> {};

const ProtocolCase kProtocols[] = {
    {"Tcp", PeerKind::Tcp}, {"Udp", PeerKind::Udp}, {"Ipx", PeerKind::Ipx}, {"NetBios", PeerKind::NetBios}};

}  // namespace

// A client of any protocol that picked the wrong socket kind, address record
// or port would fail to connect, or its frames and collections would not
// come back intact.
TEST_P(ClientExchangeTest, ConnectsExchangesFramesAndCollectionsAndDisconnects) {
    ClientEchoPeer peer(GetParam().kind);
    ASSERT_TRUE(peer.Ok()) << "the echo peer could not bind";
    ClientPtr client = MakeClient(peer);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->isServerConnected());

    ASSERT_EQ(0, client->connectServer(false));
    EXPECT_TRUE(client->isServerConnected());
    EXPECT_EQ(peer.ProtocolNumber(), client->GetProtocol());
    EXPECT_TRUE(EchoesFrame(*client, "abc"));
    EXPECT_TRUE(EchoesFrame(*client, ""));
    EXPECT_TRUE(EchoesFrame(*client, std::string(3000, 'x')));
    EXPECT_TRUE(EchoesBlocks(*client, {"first", "", std::string(500, 'z')}));
    EXPECT_TRUE(EchoesBlocks(*client, {"only"}));

    client->disconnect();
    EXPECT_FALSE(client->isServerConnected());
    unsigned int written = 0;
    EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, client->Write("\x04\0\0\0", 4, &written));
}

// A client must be usable again after disconnect: each connect gets a new
// socket.
TEST_P(ClientExchangeTest, ReconnectsAfterDisconnect) {
    ClientEchoPeer peer(GetParam().kind);
    ASSERT_TRUE(peer.Ok()) << "the echo peer could not bind";
    ClientPtr client = MakeClient(peer);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(0, client->connectServer(false)) << "round " << round;
        EXPECT_TRUE(EchoesFrame(*client, "round"));
        client->disconnect();
        EXPECT_FALSE(client->isServerConnected());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, ClientExchangeTest, ::testing::ValuesIn(kProtocols),
                         [](const ::testing::TestParamInfo<ProtocolCase>& param_info) {
                             return param_info.param.name;
                         });

// Connecting a client that is already connected must not orphan the first
// socket: the old one is closed before the new one is opened.
TEST_F(ClientTest, ConnectWhileConnectedReplacesTheSocketWithoutLeaking) {
    ClientEchoPeer peer(PeerKind::Tcp);
    ASSERT_TRUE(peer.Ok());
    ClientPtr client = MakeClient(peer);
    ASSERT_EQ(0, client->connectServer(false));
    ASSERT_TRUE(WaitFor([&] { return peer.OpenConnections() == 1; }));
    const long sockets = WinSock::Testing::OpenSocketCount();
    ASSERT_EQ(0, client->connectServer(false));
    EXPECT_TRUE(EchoesFrame(*client, "second"));
    EXPECT_TRUE(WaitFor([&] { return peer.OpenConnections() == 1; }))
        << "the first connection was not closed";
    EXPECT_EQ(sockets, WinSock::Testing::OpenSocketCount());
}

// The last Release must destroy the whole client and close its socket,
// whichever interface it came through; a holder of the channel part alone
// keeps the client alive.
TEST_F(ClientTest, LastReleaseThroughTheChannelClosesTheSocket) {
    ClientEchoPeer peer(PeerKind::Tcp);
    ASSERT_TRUE(peer.Ok());
    const long sockets_before = WinSock::Testing::OpenSocketCount();
    ZELChannel* channel = nullptr;
    {
        ClientPtr client = MakeClient(peer);
        ASSERT_EQ(0, client->connectServer(false));
        channel = client.get();
        channel->AddRef();
    }
    EXPECT_TRUE(EchoesFrame(*channel, "still alive"));
    channel->Release();
    // The peer closes its side once it sees the client's close.
    EXPECT_TRUE(WaitFor([&] {
        return peer.OpenConnections() == 0 && WinSock::Testing::OpenSocketCount() == sockets_before;
    })) << "the client's socket stayed open";
}

// The client's destructor must undo exactly its own WSAStartup: after the
// last client goes, the sockets layer still serves others (here the
// fixture's session) and a new client works.
TEST_F(ClientTest, EachClientBalancesItsSocketsStartup) {
    ClientEchoPeer peer(PeerKind::Tcp);
    ASSERT_TRUE(peer.Ok());
    const long startups = CallCount(Call::Startup);
    { ClientPtr client = MakeClient(peer); }
    EXPECT_EQ(startups + 1, CallCount(Call::Startup));
    ClientPtr again = MakeClient(peer);
    ASSERT_EQ(0, again->connectServer(true));
    EXPECT_TRUE(EchoesFrame(*again, "after"));
}

// A client whose WSAStartup failed owes no clean-up: its destructor must not
// take away the start-up of the one other user, which would close that
// user's sockets.
TEST(ClientStartupTest, FailedSocketsStartUpLeavesTheOtherUserUp) {
    NetInitializer net;
    WinSockSession session;
    ASSERT_TRUE(session.Ok());
    const SOCKET own = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, own);
    WinSock::Testing::InjectFailure(Call::Startup, WinSock::WSASYSNOTREADY);
    { ClientPtr unstarted(ZELNetCreateClient(u"127.0.0.1", 1, 1)); }
    WinSock::Testing::ClearInjectedFailures();
    EXPECT_EQ(0, closesocket(own)) << "the other user's socket was closed under it";
}
