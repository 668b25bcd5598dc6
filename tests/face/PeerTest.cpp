// Who the peer is, for every protocol, in its own text form, and under TLS who by certificate.
#include <mutex>
#include <optional>
#include <string>

#include "FaceFixture.h"
#include "Ipv6Support.h"
#include "R7NetClient.h"
#include "R7NetServer.h"
#include "ServerTestSupport.h"
#include "Strings.h"
#include "TestSupport.h"
#include "TlsTestFiles.h"

using namespace r7test;

namespace {

// What the server's handler saw of its peer, once it answered.
class SeenPeer {
public:
    void Keep(const r7net::PeerInfo& peer) {
        std::lock_guard<std::mutex> lock(mutex_);
        peer_ = peer;
    }
    std::optional<r7net::PeerInfo> Get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return peer_;
    }
    // A handler that echoes one frame and keeps its peer here.
    auto FrameEchoer() {
        return [this](r7net::Connection& peer) {
            std::error_code ec;
            const std::vector<std::byte> bytes = peer.ReceiveFrame(ec);
            Keep(peer.Peer());
            if (!ec) (void)peer.SendFrame(bytes);
        };
    }

private:
    std::mutex mutex_;
    std::optional<r7net::PeerInfo> peer_;
};

}  // namespace

// The raw text was "[   127.0.0.1-32770]" with the port in network order:
// each side must see the other as an address a client could be given and
// the port in host order, in the family's own form.
TEST_F(FaceTest, PeerNamesTheOtherEndForEveryProtocol) {
    const struct {
        r7net::Protocol protocol;
        r7net::AddressFamily family;
    } cases[] = {
        {r7net::Protocol::Tcp, r7net::AddressFamily::Ipv4},
        {r7net::Protocol::Udp, r7net::AddressFamily::Ipv4},
        {r7net::Protocol::IpxSpx, r7net::AddressFamily::Ipx},
        {r7net::Protocol::NetBios, r7net::AddressFamily::NetBios},
    };
    for (const auto& each : cases) {
        const int protocol = static_cast<int>(each.protocol);
        SCOPED_TRACE(protocol);
        const bool udp = each.protocol == r7net::Protocol::Udp;
        SeenPeer seen;
        r7net::Server server = r7net::Server::Start(
            each.protocol, r7net::kAnyFreePort, 1, [&seen, udp](r7net::Connection& peer) {
                std::error_code ec;
                const std::vector<std::byte> bytes = udp ? peer.ReceiveDatagram(ec) : peer.ReceiveFrame(ec);
                seen.Keep(peer.Peer());
                if (!ec) (void)(udp ? peer.SendDatagram(bytes) : peer.SendFrame(bytes));
            });
        const std::string host = KorBase::WideCharToMultiByte(ServerName(protocol), false);
        r7net::Client client = r7net::Client::Connect(host, server.Port(), {each.protocol, true});
        ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(20)));
        ASSERT_FALSE(udp ? client.SendDatagram("who") : client.SendFrame("who"));
        ASSERT_FALSE(udp ? client.ReceiveDatagram().empty() : client.ReceiveFrame().empty());

        const r7net::PeerInfo server_side = client.Peer();
        EXPECT_EQ(each.family, server_side.endpoint.family);
        EXPECT_FALSE(server_side.tls);
        if (each.protocol == r7net::Protocol::NetBios) {
            // The server's name carries its port in its sixteenth byte.
            EXPECT_EQ("ZEL JOV SERVER", server_side.endpoint.address);
            EXPECT_EQ(server.Port() & 0xFF, server_side.endpoint.port);
            EXPECT_EQ("ZEL JOV SERVER#" + std::to_string(server.Port() & 0xFF),
                      server_side.endpoint.ToString());
        } else {
            EXPECT_EQ(host, server_side.endpoint.address);
            EXPECT_EQ(server.Port(), server_side.endpoint.port);
            EXPECT_EQ(host + ":" + std::to_string(server.Port()), server_side.endpoint.ToString());
        }

        const std::optional<r7net::PeerInfo> client_side = seen.Get();
        ASSERT_TRUE(client_side);
        EXPECT_EQ(each.family, client_side->endpoint.family);
        EXPECT_FALSE(client_side->endpoint.address.empty());
        if (each.family == r7net::AddressFamily::Ipv4) {
            EXPECT_EQ("127.0.0.1", client_side->endpoint.address);
            EXPECT_NE(0, client_side->endpoint.port);
            EXPECT_NE(server.Port(), client_side->endpoint.port);
        }
    }
    // An empty view names nobody.
    EXPECT_EQ(r7net::AddressFamily::Unknown, r7net::Client().Peer().endpoint.family);
    ZELNetPeer raw;
    EXPECT_EQ(E_POINTER, ZELNetGetPeer(nullptr, raw));
}

// An IPv6 peer shown in the IPv4 form, or its address without brackets
// before the port, would send a host that connects back elsewhere.
TEST_F(FaceTest, PeerNamesAnIpv6PeerInItsOwnForm) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << kNoIpv6Loopback;
    SeenPeer seen;
    r7net::ServerOptions options;
    options.access = r7net::AccessSettings();
    options.access->bind_address = "::1";
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, seen.FrameEchoer(), options);
    r7net::Client client = r7net::Client::Connect("::1", server.Port(), {r7net::Protocol::Tcp, true});
    ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(20)));
    ASSERT_FALSE(client.SendFrame("who"));
    ASSERT_EQ("who", client.ReceiveFrame<std::string>());

    const r7net::Endpoint server_side = client.Peer().endpoint;
    EXPECT_EQ(r7net::AddressFamily::Ipv6, server_side.family);
    EXPECT_EQ("::1", server_side.address);
    EXPECT_EQ(server.Port(), server_side.port);
    EXPECT_EQ("[::1]:" + std::to_string(server.Port()), server_side.ToString());
    const std::optional<r7net::PeerInfo> client_side = seen.Get();
    ASSERT_TRUE(client_side);
    EXPECT_EQ(r7net::AddressFamily::Ipv6, client_side->endpoint.family);
    EXPECT_EQ("::1", client_side->endpoint.address);
}

// Under mutual TLS the handler could not see who the client is: it must
// get the certificate's subject and names and its verdict, and the client
// the server's.
TEST_F(FaceTest, UnderMutualTlsEachSideSeesTheOthersCertificate) {
    if (!TlsTestFiles::Get().Ready()) GTEST_SKIP() << TlsTestFiles::Get().Error();
    const TlsTestFiles& files = TlsTestFiles::Get();
    r7net::ServerOptions options;
    options.tls = r7net::TlsSettings();
    options.tls->certificate_file = files.Path("server.pem");
    options.tls->key_file = files.Path("server.key");
    options.tls->ca_file = files.Path("ca.pem");
    SeenPeer seen;
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, seen.FrameEchoer(), options);
    r7net::TlsSettings tls;
    tls.ca_file = files.Path("ca.pem");
    tls.certificate_file = files.Path("client.pem");
    tls.key_file = files.Path("client.key");
    r7net::Client client =
        r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true, tls});
    ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(20)));
    ASSERT_FALSE(client.SendFrame("who"));
    ASSERT_EQ("who", client.ReceiveFrame<std::string>());

    const r7net::PeerInfo server_side = client.Peer();
    EXPECT_TRUE(server_side.tls);
    ASSERT_TRUE(server_side.certificate);
    EXPECT_EQ("CN=localhost", server_side.certificate->subject);
    // The test certificate names the server by its DNS name and both loopback addresses.
    EXPECT_EQ((std::vector<std::string>{"localhost", "127.0.0.1", "::1"}), server_side.certificate->names);
    EXPECT_TRUE(server_side.certificate->verified);

    const std::optional<r7net::PeerInfo> client_side = seen.Get();
    ASSERT_TRUE(client_side);
    EXPECT_TRUE(client_side->tls);
    ASSERT_TRUE(client_side->certificate);
    EXPECT_EQ("CN=r7net test client", client_side->certificate->subject);
    EXPECT_TRUE(client_side->certificate->verified);
}
