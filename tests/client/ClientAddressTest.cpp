// The addresses a client builds: IPX text, NetBIOS name, name resolution.
#include <cstring>

#include "ClientFixture.h"
#include "Ipv6Support.h"
#include "IpxAddressText.h"
#include "NetBiosServerName.h"

using namespace r7test;

namespace {

std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

}  // namespace

// A parse that accepted lower case as hex, ignored a space or read past a
// short text would connect to the wrong IPX node.
TEST(IpxAddressTextTest, ParsesNetworkAndNodeWithItsQuirks) {
    const struct {
        const char* text;
        std::string netnum;
        std::string nodenum;
    } cases[] = {
        {"0000000100A0C9123456", Bytes("\x00\x00\x00\x01", 4), Bytes("\x00\xA0\xC9\x12\x34\x56", 6)},
        {"FFFFFFFFFFFFFFFFFFFF", Bytes("\xFF\xFF\xFF\xFF", 4), Bytes("\xFF\xFF\xFF\xFF\xFF\xFF", 6)},
        // Lower-case a is worth 42: 0*16 + 42.
        {"0a000000000000000000", Bytes("\x2A\x00\x00\x00", 4), Bytes("\x00\x00\x00\x00\x00\x00", 6)},
        // 42*16 + 1 wraps to 0xA1.
        {"a1000000000000000000", Bytes("\xA1\x00\x00\x00", 4), Bytes("\x00\x00\x00\x00\x00\x00", 6)},
        // A space stops the parse; the node stays zero too.
        {"0102 304050607080910", Bytes("\x01\x02\x00\x00", 4), Bytes("\x00\x00\x00\x00\x00\x00", 6)},
        {"01020304 11223344556", Bytes("\x01\x02\x03\x04", 4), Bytes("\x00\x00\x00\x00\x00\x00", 6)},
        // A short text fills what it can; a lone last character is not a pair.
        {"0102030405", Bytes("\x01\x02\x03\x04", 4), Bytes("\x05\x00\x00\x00\x00\x00", 6)},
        {"010", Bytes("\x01\x00\x00\x00", 4), Bytes("\x00\x00\x00\x00\x00\x00", 6)},
        {"", Bytes("\x00\x00\x00\x00", 4), Bytes("\x00\x00\x00\x00\x00\x00", 6)},
        // Characters beyond 20 are not read.
        {"0000000100A0C9123456FF", Bytes("\x00\x00\x00\x01", 4), Bytes("\x00\xA0\xC9\x12\x34\x56", 6)},
    };
    for (const auto& c : cases) {
        char netnum[4];
        char nodenum[6];
        std::memset(netnum, 0x55, sizeof netnum);
        std::memset(nodenum, 0x55, sizeof nodenum);
        ParseIpxAddressText(c.text, netnum, nodenum);
        EXPECT_EQ(c.netnum, Bytes(netnum, 4)) << c.text;
        EXPECT_EQ(c.nodenum, Bytes(nodenum, 6)) << c.text;
    }
}

// The client must ask for the same 16-byte name the server registers.
TEST(NetBiosServerNameTest, FixedTextSpaceAndThePortsLowByte) {
    const struct {
        int port;
        char last;
    } cases[] = {{34952, '\x88'}, {0x0150, '\x50'}, {0x1FF, '\xFF'}, {256, '\x00'}};
    for (const auto& c : cases) {
        char name[16];
        BuildNetBiosServerName(c.port, name);
        EXPECT_EQ(std::string("ZEL JOV SERVER ") + c.last, Bytes(name, 16)) << c.port;
    }
}

// Host names must go through the resolver: "localhost" reaches a peer on
// 127.0.0.1, and a dotted address is used as written (its text in the trace).
TEST_F(ClientTest, ResolvesHostNamesAndDottedAddresses) {
    ClientEchoPeer peer(PeerKind::Tcp);
    ASSERT_TRUE(peer.Ok());
    for (const char16_t* name : {u"localhost", u"127.0.0.1"}) {
        LogCapture log;
        ClientPtr client = MakeClient(name, 1, peer.Port());
        ASSERT_EQ(0, client->connectServer(true));
        EXPECT_TRUE(EchoesFrame(*client, "resolved"));
        const auto records = log.Find("Server = ", "Trace");
        ASSERT_EQ(1u, records.size());
        ASSERT_EQ(1u, records[0].args.size());
        // The dotted text is its own argument; a looked-up name shows the host entry's name.
        if (name[0] == u'1')
            EXPECT_EQ(std::u16string(name), records[0].args[0]);
        else
            EXPECT_FALSE(records[0].args[0].empty());
    }
}

// A name that cannot be resolved must give E_ZEL_BAD_ADDRESS before any
// socket exists, for TCP and UDP alike. The names are asked of the test's
// own hosts file, never of a resolver that might send them elsewhere.
TEST_F(ClientTest, UnresolvableNameCreatesNoSocket) {
    HostsFileForTest hosts("127.0.0.1 localhost\n");
    for (int protocol : {1, 4}) {
        for (const char16_t* name : {u"no-such-host.invalid", u"999.1.2.3.invalid"}) {
            ClientPtr client = MakeClient(name, protocol, 4000);
            HandleBaseline handles;
            const long sockets = CallCount(Call::Socket);
            EXPECT_EQ(E_ZEL_BAD_ADDRESS, client->connectServer(false)) << protocol;
            EXPECT_EQ(sockets, CallCount(Call::Socket)) << protocol;
            EXPECT_FALSE(client->isServerConnected());
            EXPECT_TRUE(handles.Unchanged());
        }
    }
}
