// Creating clients: arguments, the default port, records.
#include "ClientFixture.h"
#include "ZELNetClientI.h"

using namespace r7test;

// A null name must be refused with an empty result and one Error record,
// not dereferenced.
TEST_F(ClientTest, NullServerNameGivesAnEmptyResultAndOneErrorRecord) {
    LogCapture log;
    const long startups = CallCount(Call::Startup);
    KorBase::ReturnPtrI<ZELNetClient> client = ZELNetCreateClient(nullptr, 1, 80);
    EXPECT_FALSE(client);
    EXPECT_EQ(1u, log.Count("iServername cannot be null", "Error"));
    EXPECT_EQ(startups, CallCount(Call::Startup));
}

// Creation must not touch the network, whatever the protocol number; a
// disconnect before any connect is harmless.
TEST_F(ClientTest, CreationOpensNoSocketForAnyProtocolNumber) {
    HandleBaseline handles;
    for (int protocol : {0, 1, 2, 3, 4, 5, 99, -1}) {
        ClientPtr client = MakeClient(u"127.0.0.1", protocol, 1);
        ASSERT_TRUE(client) << protocol;
        EXPECT_FALSE(client->isServerConnected());
        client->disconnect();
        EXPECT_FALSE(client->isServerConnected());
    }
    EXPECT_TRUE(handles.Unchanged());
}

// A port of 0 or less must become 34952 while the trace keeps the value the
// host passed.
TEST_F(ClientTest, PortsOfZeroOrLessBecomeTheDefault) {
    const struct {
        int given;
        int stored;
    } cases[] = {{0, 34952}, {-5, 34952}, {1, 1}, {70000, 70000}};
    LogCapture log;
    for (const auto& c : cases) {
        ClientPtr client = MakeClient(u"host", 1, c.given);
        auto* impl = dynamic_cast<ZELNetClientI*>(client.get());
        ASSERT_NE(nullptr, impl);
        EXPECT_EQ(c.stored, impl->getPort()) << c.given;
    }
    EXPECT_EQ(1u, log.Count("ZELNetCreateClient(iServerName=host, iProtocol=1, iPort=-5)", "Trace"));
    EXPECT_EQ(1u,
              log.Count("ZELNetClientI::ZELNetClientI(iServerName=host, iProtocol=1, iPort=-5)", "Trace"));
}

// Only the low 16 bits of a port above 65535 may reach the address record.
TEST_F(ClientTest, PortAboveSixteenBitsUsesItsLowBits) {
    ClientEchoPeer peer(PeerKind::Tcp);
    ASSERT_TRUE(peer.Ok());
    ClientPtr client = MakeClient(u"127.0.0.1", 1, peer.Port() + 65536);
    ASSERT_EQ(0, client->connectServer(true));
    EXPECT_TRUE(EchoesFrame(*client, "low bits"));
}
