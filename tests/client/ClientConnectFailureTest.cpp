// Failed connects: their status, the number of attempts, and that nothing stays open.
#include "ClientFixture.h"

using namespace r7test;

namespace {

// Every failure must leave the client unconnected with no handle of the
// attempt still open.
void ExpectFailedCleanly(ZELNetClient& client, const HandleBaseline& handles) {
    EXPECT_FALSE(client.isServerConnected());
    EXPECT_TRUE(handles.Unchanged()) << "a handle of the failed attempt is still open";
}

long ConnectFailedRecords(const LogCapture& log) {
    long count = 0;
    for (const KorLog::LogRecord& record : log.Records())
        if (record.level == "Error" && record.message_id == static_cast<unsigned int>(E_ZEL_CONNECT_FAILED))
            ++count;
    return count;
}

}  // namespace

// The protocol number must pick the variant: against a port that refuses,
// every TCP-like number tries five times and fails, while 4 and 5 make the
// one datagram connect, which succeeds without a listener.
TEST_F(ClientTest, ProtocolNumberPicksTheVariant) {
    RefusingTcpPort refusing;
    ASSERT_NE(0, refusing.Port());
    const struct {
        int protocol;
        int status;
        long connects;
    } cases[] = {{0, E_ZEL_CONNECT_FAILED, 5},
                 {1, E_ZEL_CONNECT_FAILED, 5},
                 {6, E_ZEL_CONNECT_FAILED, 5},
                 {-1, E_ZEL_CONNECT_FAILED, 5},
                 {4, 0, 1},
                 {5, 0, 1}};
    for (const auto& c : cases) {
        ClientPtr client = MakeClient(u"127.0.0.1", c.protocol, refusing.Port());
        const long before = CallCount(Call::Connect);
        EXPECT_EQ(c.status, client->connectServer(false)) << "protocol " << c.protocol;
        EXPECT_EQ(c.connects, CallCount(Call::Connect) - before) << "protocol " << c.protocol;
        EXPECT_EQ(c.status == 0, client->isServerConnected()) << "protocol " << c.protocol;
    }
}

// A refused TCP connect must be retried five times (once with iNoRetry),
// report E_ZEL_CONNECT_FAILED with one Error record, and close its socket.
TEST_F(ClientTest, RefusedTcpConnectRetriesAndFailsCleanly) {
    RefusingTcpPort refusing;
    ASSERT_NE(0, refusing.Port());
    for (bool no_retry : {false, true}) {
        ClientPtr client = MakeClient(u"127.0.0.1", 1, refusing.Port());
        LogCapture log(false);
        HandleBaseline handles;
        const long before = CallCount(Call::Connect);
        EXPECT_EQ(E_ZEL_CONNECT_FAILED, client->connectServer(no_retry));
        EXPECT_EQ(no_retry ? 1 : 5, CallCount(Call::Connect) - before) << "iNoRetry " << no_retry;
        EXPECT_EQ(1, ConnectFailedRecords(log));
        ExpectFailedCleanly(*client, handles);
    }
}

// The retries must stop at the first success, and the status must come
// from the first attempt's error: a time-out there means the server is not
// reachable even when later attempts are refused.
TEST_F(ClientTest, TcpClassifiesByTheFirstAttempt) {
    ClientEchoPeer peer(PeerKind::Tcp);
    RefusingTcpPort refusing;
    ASSERT_TRUE(peer.Ok());
    const struct {
        bool listening;
        int first_error;
        int status;
        long connects;
    } cases[] = {{true, WinSock::WSAETIMEDOUT, 0, 2},
                 {false, WinSock::WSAETIMEDOUT, E_ZEL_SERVER_UNREACHABLE, 5},
                 {false, WinSock::WSAEHOSTDOWN, E_ZEL_SERVER_UNREACHABLE, 5},
                 {false, WinSock::WSAENETUNREACH, E_ZEL_CONNECT_FAILED, 5}};
    for (const auto& c : cases) {
        ClientPtr client = MakeClient(u"127.0.0.1", 1, c.listening ? peer.Port() : refusing.Port());
        HandleBaseline handles;
        WinSock::Testing::InjectFailure(Call::Connect, c.first_error);
        const long before = CallCount(Call::Connect);
        EXPECT_EQ(c.status, client->connectServer(false)) << "first error " << c.first_error;
        EXPECT_EQ(c.connects, CallCount(Call::Connect) - before) << "first error " << c.first_error;
        if (c.status == 0) {
            EXPECT_TRUE(EchoesFrame(*client, "second try"));
            client->disconnect();
            // The next case counts handles: the peer's side must be gone first.
            EXPECT_TRUE(WaitFor([&] { return peer.OpenConnections() == 0; }));
        } else {
            ExpectFailedCleanly(*client, handles);
        }
    }
}

// A failed socket() must give E_ZEL_SOCKET_FAILED in every variant, with
// nothing left open and no connect tried.
TEST_F(ClientTest, SocketFailureIsReportedByEveryVariant) {
    for (int protocol : {ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_IPX_SPX, ZEL_PROTOCOL_NETBIOS, ZEL_PROTOCOL_UDP}) {
        const std::u16string name = protocol == ZEL_PROTOCOL_IPX_SPX ? LocalIpxAddressText() : u"127.0.0.1";
        ClientPtr client = MakeClient(name, protocol, 4000);
        HandleBaseline handles;
        const long connects = CallCount(Call::Connect);
        WinSock::Testing::InjectFailure(Call::Socket, WinSock::WSAEMFILE);
        EXPECT_EQ(E_ZEL_SOCKET_FAILED, client->connectServer(false)) << "protocol " << protocol;
        EXPECT_EQ(connects, CallCount(Call::Connect)) << "protocol " << protocol;
        ExpectFailedCleanly(*client, handles);
    }
}

// An IPX address on a network this host is not on must end, after five
// attempts, as E_ZEL_SERVER_UNREACHABLE with the socket closed.
TEST_F(ClientTest, IpxToAForeignNetworkIsUnreachable) {
    ClientPtr client = MakeClient(u"7E57000100A0C9123456", 2, 4000);
    HandleBaseline handles;
    const long before = CallCount(Call::Connect);
    EXPECT_EQ(E_ZEL_SERVER_UNREACHABLE, client->connectServer(false));
    EXPECT_EQ(5, CallCount(Call::Connect) - before);
    ExpectFailedCleanly(*client, handles);
}

// A NetBIOS name nobody registered must end, after five attempts, as
// E_ZEL_CONNECT_FAILED with the socket closed.
TEST_F(ClientTest, NetBiosWithoutServerFails) {
    int port = 0;
    {
        // A name that was free a moment ago: bound by a peer, then released.
        ClientEchoPeer probe(PeerKind::NetBios);
        ASSERT_TRUE(probe.Ok());
        port = probe.Port();
    }
    ClientPtr client = MakeClient(u"ignored", 3, port);
    HandleBaseline handles;
    const long before = CallCount(Call::Connect);
    EXPECT_EQ(E_ZEL_CONNECT_FAILED, client->connectServer(false));
    EXPECT_EQ(5, CallCount(Call::Connect) - before);
    ExpectFailedCleanly(*client, handles);
}

// A failed datagram connect (the only attempt UDP makes) must close its
// socket and report E_ZEL_CONNECT_FAILED.
TEST_F(ClientTest, UdpConnectFailureClosesTheSocket) {
    ClientPtr client = MakeClient(u"127.0.0.1", 5, 4000);
    HandleBaseline handles;
    WinSock::Testing::InjectFailure(Call::Connect, WinSock::WSAENETUNREACH);
    EXPECT_EQ(E_ZEL_CONNECT_FAILED, client->connectServer(false));
    ExpectFailedCleanly(*client, handles);
}
