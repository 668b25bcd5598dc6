// The endpoint's bind address, access settings that cannot be used, and the emulated endpoints' local users.
#include "AccessTestSupport.h"
#include "OtherUserThread.h"
#include "ZELNetServerI.h"

namespace r7test {
namespace {

class AccessSettingsTest : public ServerTest {};

ZELNetAccessSettings BoundTo(const std::string& iAddress) {
    ZELNetAccessSettings settings;
    settings.bind_address = iAddress;
    return settings;
}

// A server told to bind one address that still listened on every one would
// serve peers the host meant to keep out (a local-only service reachable
// from the network): bound to 127.0.0.1, 127.0.0.2 must find nothing.
TEST_F(AccessSettingsTest, BoundServerIsReachableOnlyAtItsAddress) {
    EchoDispatcher dispatcher;
    int port = 0, status = 0;
    ServerHandle tcp = StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, BoundTo("127.0.0.1"), port, status);
    ASSERT_TRUE(tcp) << ZELNetStatusName(status);
    SOCKET near = ConnectFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_NE(near, INVALID_SOCKET);
    EXPECT_TRUE(EchoOver(near, "bound"));
    closesocket(near);
    EXPECT_EQ(ConnectFrom("127.0.0.1", "127.0.0.2", port), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAECONNREFUSED);
    tcp->stop();

    ServerHandle udp = StartServerWith(dispatcher, ZEL_PROTOCOL_UDP, BoundTo("127.0.0.1"), port, status);
    ASSERT_TRUE(udp) << ZELNetStatusName(status);
    SOCKET there = DatagramFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_EQ(send(there, "ping", 4, 0), 4);
    char answer[8];
    EXPECT_EQ(recv(there, answer, sizeof answer, 0), 4);
    closesocket(there);
    // Nothing listens there: the kernel refuses the datagram, which the
    // sockets layer reports as Windows does, as a reset.
    SOCKET elsewhere = DatagramFrom("127.0.0.1", "127.0.0.2", port);
    ASSERT_EQ(send(elsewhere, "ping", 4, 0), 4);
    EXPECT_EQ(recv(elsewhere, answer, sizeof answer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAECONNRESET);
    closesocket(elsewhere);
    udp->stop();
}

// A bind address the server cannot use must stop the start, named in the
// record: falling back to every address would open what was to be closed.
TEST_F(AccessSettingsTest, BadBindAddressFailsTheStartAndIsNamed) {
    const struct {
        int protocol;
        const char* text;
        const char* builder;
    } cases[] = {
        {ZEL_PROTOCOL_TCP, "localhost", "init_tcp"}, {ZEL_PROTOCOL_TCP, "127.0.0.1 ", "init_tcp"},
        {ZEL_PROTOCOL_TCP, "10.1", "init_tcp"},      {ZEL_PROTOCOL_UDP, "[::1]", "init_udp"},
        {ZEL_PROTOCOL_UDP, "256.1.1.1", "init_udp"},
    };
    EchoDispatcher dispatcher;
    for (const auto& c : cases) {
        HandleBaseline handles;
        LogCapture log;
        int port = 0, status = 0;
        EXPECT_FALSE(StartServerWith(dispatcher, c.protocol, BoundTo(c.text), port, status)) << c.text;
        EXPECT_EQ(status, E_ZEL_BAD_ADDRESS) << c.text;
        const std::string record = std::string("ZELNetServer ") + c.builder + "(): BindAddress \"" + c.text +
                                   "\" is no IPv4 or IPv6 address!";
        EXPECT_EQ(log.Count(record, "Error"), 1u) << record;
        EXPECT_TRUE(handles.Unchanged());
    }
}

// The registry store is where an operator sets these: its strings must be
// read, and a value of the wrong type must stop the start rather than be
// passed over (which would leave the server open).
TEST_F(AccessSettingsTest, RegistryValuesApplyAndAWrongTypeFailsTheStart) {
    EchoDispatcher dispatcher;
    int port = 0, status = 0;
    {
        RegistryFile store(std::string(kServerKeyLine) + "\"BindAddress\"=\"127.0.0.1\"\n");
        ServerHandle server =
            StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, ZELNetAccessSettings(), port, status);
        ASSERT_TRUE(server) << ZELNetStatusName(status);
        EXPECT_EQ(ConnectFrom("127.0.0.1", "127.0.0.2", port), INVALID_SOCKET);
        server->stop();
    }
    {
        RegistryFile store(std::string(kServerKeyLine) + "\"BindAddress\"=\"nowhere\"\n");
        LogCapture log;
        EXPECT_FALSE(StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, ZELNetAccessSettings(), port, status));
        EXPECT_EQ(status, E_ZEL_BAD_ADDRESS);
        EXPECT_EQ(log.Count("BindAddress \"nowhere\"", "Error"), 1u);
    }
    // What the host gives in code takes the store's place.
    {
        RegistryFile store(std::string(kServerKeyLine) + "\"BindAddress\"=\"nowhere\"\n");
        ServerHandle server =
            StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, BoundTo("127.0.0.1"), port, status);
        EXPECT_TRUE(server) << ZELNetStatusName(status);
    }
    const struct {
        const char* line;
        const char* name;
    } wrong[] = {
        {"\"AllowedPeers\"=dword:00000001\n", "AllowedPeers"},
        {"\"MaxConnections\"=\"100\"\n", "MaxConnections"},
    };
    for (const auto& w : wrong) {
        RegistryFile store(std::string(kServerKeyLine) + w.line);
        LogCapture log;
        EXPECT_FALSE(StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, ZELNetAccessSettings(), port, status))
            << w.name;
        EXPECT_EQ(status, E_FAIL) << w.name;
        EXPECT_EQ(log.Count(std::string("value \"") + w.name + "\"", "Error"), 1u) << w.name;
    }
}

// An address list the server cannot read must stop the start, naming the
// setting and the entry, rather than let every peer in.
TEST_F(AccessSettingsTest, BadAddressListFailsTheStartAndNamesTheEntry) {
    EchoDispatcher dispatcher;
    ZELNetAccessSettings allowed;
    allowed.allowed_peers = "127.0.0.0/8,10.1.0.0/6";
    ZELNetAccessSettings proxies;
    proxies.proxy_protocol_from = "balancer";
    const struct {
        const ZELNetAccessSettings* settings;
        const char* record;
    } cases[] = {
        {&allowed,
         "AllowedPeers \"127.0.0.0/8,10.1.0.0/6\": \"10.1.0.0/6\" is no IPv4 or IPv6 address or range!"},
        {&proxies, "ProxyProtocolFrom \"balancer\": \"balancer\" is no IPv4 or IPv6 address or range!"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        int port = 0, status = 0;
        EXPECT_FALSE(StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, *c.settings, port, status));
        EXPECT_EQ(status, E_ZEL_BAD_ADDRESS);
        EXPECT_EQ(log.Count(c.record, "Error"), 1u) << c.record;
    }
}

// A list of blanks, or an empty value in the store, reads like no list at
// all: taken so, it would let every peer in where the operator meant to
// narrow them. Each must fail the start with the value named.
TEST_F(AccessSettingsTest, BlankOrEmptyAccessListFailsTheStart) {
    EchoDispatcher dispatcher;
    ZELNetAccessSettings blank_allowed;
    blank_allowed.allowed_peers = " ";
    ZELNetAccessSettings blank_proxies;
    blank_proxies.proxy_protocol_from = "\t";
    const struct {
        const ZELNetAccessSettings* settings;
        const char* store_line;
        int status;
        const char* record;
    } cases[] = {
        {&blank_allowed, "", E_ZEL_BAD_ADDRESS,
         "AllowedPeers \" \": \" \" is no IPv4 or IPv6 address or range!"},
        {&blank_proxies, "", E_ZEL_BAD_ADDRESS, "ProxyProtocolFrom \"\t\""},
        {nullptr, "\"AllowedPeers\"=\"\"\n", E_FAIL, "value \"AllowedPeers\" of "},
        {nullptr, "\"AllowedPeers\"=\" , \"\n", E_ZEL_BAD_ADDRESS,
         "AllowedPeers \" , \": \"\" is no IPv4 or IPv6"},
    };
    for (const auto& c : cases) {
        RegistryFile store(std::string(kServerKeyLine) + c.store_line);
        LogCapture log;
        int port = 0, status = 0;
        EXPECT_FALSE(StartServerWith(dispatcher, ZEL_PROTOCOL_TCP,
                                     c.settings != nullptr ? *c.settings : ZELNetAccessSettings(), port,
                                     status))
            << c.record;
        EXPECT_EQ(status, c.status) << c.record;
        EXPECT_EQ(log.Count(c.record, "Error"), 1u) << c.record;
    }
}

// Another local user's process that bound the server's emulated name first
// would be handed its clients' frames: the start must fail as a port in use,
// with a record naming the name, instead of a bare bind failure.
TEST_F(AccessSettingsTest, EmulatedNameHeldByAnotherUserFailsTheStartAsInUse) {
    EchoDispatcher dispatcher;
    for (int protocol : {ZEL_PROTOCOL_IPX_SPX, ZEL_PROTOCOL_NETBIOS}) {
        const int port = PickPort(protocol);
        ServerHandle squatter_server;
        std::string why_not;
        // The squatter is a server of the library too, run as the other user.
        const bool ran = RunAsOtherUser(
            [&] {
                squatter_server.reset(ZELNetCreateServer(&dispatcher, protocol, port, 1, nullptr));
                if (squatter_server->start() != 0) squatter_server.reset();
            },
            why_not);
        if (!ran) GTEST_SKIP() << why_not;
        ASSERT_TRUE(squatter_server) << protocol;
        LogCapture log;
        ServerHandle server(ZELNetCreateServer(&dispatcher, protocol, port, 1, nullptr));
        EXPECT_EQ(server->start(), E_ZEL_PORT_IN_USE) << protocol;
        const char* builder = protocol == ZEL_PROTOCOL_IPX_SPX ? "init_ipx" : "init_nb";
        const std::string record = std::string("ZELNetServer ") + builder + "(): bind() failed: port " +
                                   std::to_string(port) + " is already in use (@r7net-test/";
        EXPECT_EQ(log.Count(record, "Error"), 1u) << record;
        squatter_server->stop();
    }
}

// A client of another local user must not have its frames served by an
// emulated endpoint unless the server was opened to every user.
TEST_F(AccessSettingsTest, EmulatedEndpointServesAnotherUserOnlyWhenOpened) {
    for (int protocol : {ZEL_PROTOCOL_IPX_SPX, ZEL_PROTOCOL_NETBIOS}) {
        for (bool opened : {false, true}) {
            EchoDispatcher dispatcher;
            ZELNetAccessSettings settings;
            settings.emulation_all_users = opened;
            int port = 0, status = 0;
            ServerHandle server = StartServerWith(dispatcher, protocol, settings, port, status, 1);
            ASSERT_TRUE(server) << ZELNetStatusName(status);
            LogCapture log(false);
            std::string why_not;
            int client_status = -1;
            const bool ran = RunAsOtherUser(
                [&] {
                    // The client's own side is opened too, so that only the
                    // server's check decides.
                    RegistryFile store(std::string(kServerKeyLine) +
                                       "\"EmulationAllUsers\"=dword:00000001\n");
                    ClientHandle client = ConnectClient(protocol, port);
                    client_status = client && Echoes(*client, "from another user") ? 0 : 1;
                    if (client) client->disconnect();
                },
                why_not);
            if (!ran) GTEST_SKIP() << why_not;
            EXPECT_EQ(client_status, opened ? 0 : 1) << protocol << " opened " << opened;
            EXPECT_EQ(dispatcher.Dispatches() > 0, opened) << protocol << " opened " << opened;
            if (!opened) {
                EXPECT_TRUE(WaitFor([&] { return log.Count("refused a client of user 65534") > 0; }));
            }
            server->stop();
        }
    }
}

}  // namespace
}  // namespace r7test
