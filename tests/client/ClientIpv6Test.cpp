// Clients that reach IPv6 servers: by literal in each of its forms, by names with several addresses, over TCP
// and UDP.
#include <string>

#include "AccessTestSupport.h"
#include "ClientFixture.h"
#include "Ipv6Support.h"
#include "Strings.h"

using namespace r7test;

namespace {

class ClientIpv6Test : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (!HasIpv6Loopback()) GTEST_SKIP() << kNoIpv6Loopback;
    }
    // A server of iProtocol that listens on iBind only.
    ServerHandle ServerOn(const char* iBind, int iProtocol, int& oPort) {
        ZELNetAccessSettings settings;
        settings.bind_address = iBind;
        int status = 0;
        ServerHandle server = StartServerWith(dispatcher_, iProtocol, settings, oPort, status, 1);
        EXPECT_TRUE(server) << iBind << ": " << ZELNetStatusText(status);
        return server;
    }
    EchoDispatcher dispatcher_;
};

std::string RemoteText(ZELChannel& iChannel) {
    return KorBase::WideCharToMultiByte(iChannel.getRemoteAddr(nullptr), false);
}

}  // namespace

// A client that took "::1" for a name (or cut it at its first colon, or
// kept the brackets) would not reach a server listening on ::1 alone; the
// Trace record names the literal as given, as it does a dotted one, and
// the connection names its peer in brackets.
TEST_F(ClientIpv6Test, LiteralsReachAnIpv6OnlyServerOverTcpAndUdp) {
    for (int protocol : {ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_UDP}) {
        int port = 0;
        ServerHandle server = ServerOn("::1", protocol, port);
        ASSERT_TRUE(server);
        for (const char16_t* name : {u"::1", u"[::1]", u"0:0:0:0:0:0:0:1", u"[::1%1]"}) {
            SCOPED_TRACE(KorBase::WideCharToMultiByte(name, false) + " protocol " + std::to_string(protocol));
            LogCapture log;
            ClientPtr client = MakeClient(name, protocol, port);
            ASSERT_EQ(0, client->connectServer(true));
            EXPECT_TRUE(EchoesFrame(*client, "over six"));
            const auto records = log.Find("Server = ", "Trace");
            ASSERT_EQ(1u, records.size());
            ASSERT_EQ(1u, records[0].args.size());
            EXPECT_EQ(std::u16string(name), records[0].args[0]);
            // The address right-aligned in 12 characters, then the socket number.
            EXPECT_EQ(RemoteText(*client).rfind("       [::1]-", 0), 0u) << RemoteText(*client);
        }
        server->stop();
    }
}

// A client that tried only the first address of a name, or IPv4 ones
// only, could not reach a server on the family listed second (or only);
// one that gave up silently would leave the operator guessing what it
// tried. The names come from the test's own hosts file.
TEST_F(ClientIpv6Test, NamesAreTriedAddressByAddressInTheResolversOrder) {
    HostsFileForTest hosts(
        "::1        six-only.r7test both.r7test\n"
        "127.0.0.1  both.r7test four-only.r7test\n");
    int four_port = 0, six_port = 0;
    ServerHandle four = ServerOn("127.0.0.1", ZEL_PROTOCOL_TCP, four_port);
    ServerHandle six = ServerOn("::1", ZEL_PROTOCOL_TCP, six_port);
    ASSERT_TRUE(four && six);
    const struct {
        const char16_t* name;
        int port;
        const char* peer;
    } cases[] = {
        {u"six-only.r7test", six_port, "[::1]"},
        // ::1 first, refused there; then 127.0.0.1.
        {u"both.r7test", four_port, "127.0.0.1"},
        {u"both.r7test", six_port, "[::1]"},
        {u"four-only.r7test", four_port, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KorBase::WideCharToMultiByte(c.name, false) + ":" + std::to_string(c.port));
        ClientPtr client = MakeClient(c.name, ZEL_PROTOCOL_TCP, c.port);
        ASSERT_EQ(0, client->connectServer(true));
        EXPECT_TRUE(EchoesFrame(*client, "by name"));
        EXPECT_EQ(RemoteText(*client).find(c.peer), RemoteText(*client).find_first_not_of(' '));
    }
    four->stop();
    six->stop();

    // Nobody listens (and no server thread connects its own sockets meanwhile): every address gets its five
    // attempts, and the record says which were tried.
    RefusingTcpPort refusing;
    HandleBaseline handles;
    LogCapture log(false);
    ClientPtr client = MakeClient(u"both.r7test", ZEL_PROTOCOL_TCP, refusing.Port());
    const long before = CallCount(Call::Connect);
    EXPECT_EQ(E_ZEL_CONNECT_FAILED, client->connectServer(false));
    EXPECT_EQ(10, CallCount(Call::Connect) - before);
    const std::string port = std::to_string(refusing.Port());
    EXPECT_EQ(1u, log.Count("ZELNetClientI: no address of both.r7test answered (tried [::1]:" + port +
                                ", 127.0.0.1:" + port + ")",
                            "Error"));
    EXPECT_EQ(1u, log.Count("Every connect attempt failed", "Error"));
    EXPECT_FALSE(client->isServerConnected());
    EXPECT_TRUE(handles.Unchanged());
}

// A text with a colon that is no IPv6 address must not be looked up as a
// name, and a name the hosts file lacks is not asked of anyone else: both
// fail before a socket exists.
TEST_F(ClientIpv6Test, BadLiteralsAndUnknownNamesCreateNoSocket) {
    HostsFileForTest hosts("::1 known.r7test\n");
    for (int protocol : {ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_UDP}) {
        for (const char16_t* name : {u"::1::2", u"[::1", u"[127.0.0.1]", u"unknown.r7test", u"::1]:80"}) {
            SCOPED_TRACE(KorBase::WideCharToMultiByte(name, false));
            ClientPtr client = MakeClient(name, protocol, 4000);
            HandleBaseline handles;
            const long sockets = CallCount(Call::Socket);
            EXPECT_EQ(E_ZEL_BAD_ADDRESS, client->connectServer(false));
            EXPECT_EQ(sockets, CallCount(Call::Socket));
            EXPECT_TRUE(handles.Unchanged());
        }
    }
}
