// Settings a face host gives in code before start and connect: TLS on both sides, access, limits.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AccessTestSupport.h"
#include "FaceFixture.h"
#include "Ipv6Support.h"
#include "R7NetClient.h"
#include "R7NetServer.h"
#include "TestSupport.h"
#include "TlsTestFiles.h"
#include "TransportSupport.h"

using namespace r7test;

namespace {

void FrameEcho(r7net::Connection& peer) {
    std::error_code ec;
    const std::vector<std::string> blocks = peer.ReceiveCollection<std::string>(ec);
    if (ec == std::errc::bad_message)
        (void)peer.SendFrame(blocks.at(0));
    else if (!ec)
        (void)peer.SendCollection(blocks);
}

// A loopback socket of the sockets layer, closed with the object.
class Peer {
public:
    Peer(const char* source, int port) : socket_(ConnectFrom(source, "127.0.0.1", port)) {}
    ~Peer() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    Peer(Peer&& other) noexcept : socket_(other.socket_) { other.socket_ = INVALID_SOCKET; }
    Peer& operator=(Peer&&) = delete;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    SOCKET Get() const { return socket_; }

private:
    SOCKET socket_;
};

std::error_code ConnectWith(const r7net::Server& server, std::optional<ZELNetTlsSettings> tls,
                            r7net::Client& client) {
    std::error_code ec;
    client =
        r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true, std::move(tls)}, ec);
    // A server that never answers fails the test instead of hanging it.
    if (!ec) ec = client.SetReceiveTimeout(std::chrono::seconds(20));
    return ec;
}

bool Echoes(r7net::Client& client, const std::string& text) {
    std::error_code ec;
    return !client.SendFrame(text) && client.ReceiveFrame<std::string>(ec) == text && !ec;
}

// The status a TLS file that cannot be used gives: the library built
// without TLS refuses every TLS setting first.
int BadTlsStatus() {
    KorBase::StrongPtr<ZELNetClient> probe = ZELNetCreateClient(u"127.0.0.1", ZEL_PROTOCOL_TCP, 1);
    return ZELNetClientUseTls(probe.get(), ZELNetTlsSettings()) == 0 ? E_ZEL_TLS_BAD_SETTINGS
                                                                     : E_ZEL_TLS_UNAVAILABLE;
}

class FaceTlsTest : public FaceTest {
protected:
    void SetUp() override {
        FaceTest::SetUp();
        if (!TlsTestFiles::Get().Ready()) GTEST_SKIP() << TlsTestFiles::Get().Error();
    }
};

}  // namespace

// Options that never reached the server would leave it plain (the plain
// client would be echoed), and a client whose options were dropped would
// neither verify the server nor speak TLS to it.
TEST_F(FaceTlsTest, TlsOptionsOnBothSidesTalkAndVerify) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    r7net::ServerOptions options;
    options.tls = ZELNetTlsSettings();
    options.tls->certificate_file = files.Path("server.pem");
    options.tls->key_file = files.Path("server.key");
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 2, FrameEcho, options);

    const auto trusting = [&](const char* ca) {
        ZELNetTlsSettings tls;
        tls.ca_file = files.Path(ca);
        return std::optional<ZELNetTlsSettings>(tls);
    };
    const struct {
        const char* name;
        std::optional<ZELNetTlsSettings> tls;
        std::error_code connect;
        bool echoed;
    } cases[] = {
        {"trusts the test authority", trusting("ca.pem"), {}, true},
        {"trusts another authority", trusting("other-ca.pem"), r7net::ErrorCode(E_ZEL_TLS_HANDSHAKE_FAILED),
         false},
        {"plain", std::nullopt, {}, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        r7net::Client client;
        EXPECT_EQ(each.connect, ConnectWith(server, each.tls, client));
        if (!client) continue;
        EXPECT_EQ(each.echoed, Echoes(client, "inside TLS"));
        if (each.echoed) {
            ASSERT_FALSE(client.SendCollection({"head", "", std::string(3000, 'b')}));
            EXPECT_EQ((std::vector<std::string>{"head", "", std::string(3000, 'b')}),
                      client.ReceiveCollection<std::string>());
        }
    }
    EXPECT_FALSE(server.Stop());
}

// A refused setting must come back as its own status, with its text, in
// both forms, and leave nothing started or connected.
TEST_F(FaceTest, BadTlsOptionsGiveTheirCodeAndText) {
    const std::error_code expected = r7net::ErrorCode(BadTlsStatus());
    ZELNetTlsSettings missing;
    missing.certificate_file = "no-such-certificate.pem";
    missing.key_file = "no-such-key.pem";
    missing.ca_file = "no-such-authority.pem";
    r7net::Server plain = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, FrameEcho);

    for (const bool server_side : {true, false}) {
        SCOPED_TRACE(server_side ? "server" : "client");
        std::error_code ec;
        bool empty = false;
        if (server_side) {
            r7net::Server server =
                r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, FrameEcho, {missing}, ec);
            empty = !server && !server.Running();
        } else {
            r7net::Client client;
            ec = ConnectWith(plain, missing, client);
            empty = !client;
        }
        EXPECT_EQ(expected, ec);
        EXPECT_EQ(ZELNetStatusText(expected.value()), ec.message());
        EXPECT_TRUE(empty);
        try {
            if (server_side)
                (void)r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, FrameEcho,
                                           {missing});
            else
                (void)r7net::Client::Connect("127.0.0.1", plain.Port(),
                                             {r7net::Protocol::Tcp, true, missing});
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& failure) {
            EXPECT_EQ(expected, failure.code());
        }
    }
}

// Access options that were dropped, or given after start, would serve
// every peer as often as it connects.
TEST_F(FaceTest, AccessOptionsDecideWhoIsServed) {
    struct Step {
        const char* source;
        bool served;
    };
    ZELNetAccessSettings only_second;
    only_second.allowed_peers = "127.0.0.2";
    ZELNetAccessSettings one_each;
    one_each.max_connections_per_peer = 1;
    const struct {
        const char* name;
        ZELNetAccessSettings access;
        std::vector<Step> steps;
    } cases[] = {
        {"allowed peers", only_second, {{"127.0.0.1", false}, {"127.0.0.2", true}}},
        {"one connection per peer",
         one_each,
         {{"127.0.0.1", true}, {"127.0.0.1", false}, {"127.0.0.2", true}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        r7net::ServerOptions options;
        options.access = each.access;
        r7net::Server server =
            r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 2, FrameEcho, options);
        // Each stays connected until the case ends, so that it counts against the limit.
        std::vector<Peer> peers;
        for (const Step& step : each.steps) {
            SCOPED_TRACE(step.source);
            peers.emplace_back(step.source, server.Port());
            ASSERT_NE(INVALID_SOCKET, peers.back().Get());
            if (step.served) {
                EXPECT_TRUE(EchoOver(peers.back().Get(), "served"));
            } else {
                SendAll(peers.back().Get(), Frame("refused"));
                EXPECT_TRUE(ClosedByServer(peers.back().Get()));
            }
        }
        ZELNetAccessCounts counts;
        ASSERT_EQ(0, ZELNetGetAccessCounts(server.Raw(), counts));
        EXPECT_EQ(1u, counts.not_allowed + counts.over_max_per_peer);
        EXPECT_FALSE(server.Stop());
    }
}

// Limits that did not reach the server would let a peer that stops half
// way, or never speaks, hold its connection for good.
TEST_F(FaceTest, LimitOptionsCloseStalledPeers) {
    ZELNetServerLimits deadline;
    deadline.message_deadline_ms = 300;
    ZELNetServerLimits idle;
    idle.idle_timeout_seconds = 1;
    const struct {
        const char* name;
        ZELNetServerLimits limits;
        std::string sent;
    } cases[] = {
        {"message deadline", deadline, LittleEndian32(1000) + "part"},
        {"idle seconds", idle, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 2, FrameEcho,
                                                    {std::nullopt, std::nullopt, each.limits});
        Peer stalled("127.0.0.1", server.Port());
        ASSERT_NE(INVALID_SOCKET, stalled.Get());
        if (!each.sent.empty()) {
            ASSERT_TRUE(SendAll(stalled.Get(), each.sent));
        }
        EXPECT_TRUE(ClosedByServer(stalled.Get()));
        r7net::Client client;
        ASSERT_FALSE(ConnectWith(server, std::nullopt, client));
        EXPECT_TRUE(Echoes(client, "whole and in time"));
        EXPECT_FALSE(server.Stop());
    }
}

// A face that checked or rewrote the address texts on their way would
// keep a host from IPv6: a server bound to ::1 through the access options
// serves a client that connects to "::1" and to "[::1]".
TEST_F(FaceTest, Ipv6BindAndHostTextsPassThrough) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << kNoIpv6Loopback;
    r7net::ServerOptions options;
    options.access = ZELNetAccessSettings();
    options.access->bind_address = "::1";
    // The IPv4 port of the server's number is held here, bound and never
    // listening, so that no other test's server can answer the IPv4 connect
    // below in this one's place; a server that took IPv4 as well could not
    // start on it.
    SOCKET held = INVALID_SOCKET;
    r7net::Server server;
    for (int attempt = 0; attempt < 20 && !server; ++attempt) {
        if (held != INVALID_SOCKET) closesocket(held);
        sockaddr_in four_address{};
        held = MakeBoundTcpSocket(&four_address);
        ASSERT_NE(held, INVALID_SOCKET);
        std::error_code started;
        server = r7net::Server::Start(r7net::Protocol::Tcp, ntohs(four_address.sin_port), 1, FrameEcho,
                                      options, started);
    }
    ASSERT_TRUE(server);
    for (const char* host : {"::1", "[::1]"}) {
        std::error_code ec;
        r7net::Client client = r7net::Client::Connect(host, server.Port(), ec);
        ASSERT_FALSE(ec) << host << ": " << ec.message();
        ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(20)));
        EXPECT_TRUE(Echoes(client, "over six")) << host;
    }
    std::error_code ec;
    r7net::Client four = r7net::Client::Connect("127.0.0.1", server.Port(), ec);
    EXPECT_TRUE(ec) << "an IPv6-only server reached over IPv4";
    closesocket(held);
}

// A thread option that never reached the server would leave client 65
// waiting behind the one full thread.
TEST_F(FaceTest, ThreadOptionsGrowThePool) {
    ZELNetServerThreadLimits threads;
    threads.max_threads = 2;
    r7net::ServerOptions options;
    options.threads = threads;
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, FrameEcho, options);
    std::vector<Peer> peers;
    for (int i = 0; i < 65; ++i) {
        peers.emplace_back("127.0.0.1", server.Port());
        ASSERT_NE(INVALID_SOCKET, peers.back().Get());
        ASSERT_TRUE(EchoOver(peers.back().Get(), "peer " + std::to_string(i)));
    }
    EXPECT_EQ(2u, server.Statistics().size());
    peers.clear();
    EXPECT_FALSE(server.Stop());
}
