// Serving behind a balancer: the PROXY header of ProxyProtocolFrom's addresses, the client it names, and bad
// headers.
#include <algorithm>
#include <mutex>

#include "AccessTestSupport.h"
#include "Strings.h"

namespace r7test {
namespace {

class ProxyProtocolTest : public ServerTest {};

// Version 2 as a balancer sends it for a TCP client: PROXY, IPv4, stream.
std::string V2Header(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    std::string header("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16);
    const char block[12] = {static_cast<char>(a),
                            static_cast<char>(b),
                            static_cast<char>(c),
                            static_cast<char>(d),
                            127,
                            0,
                            0,
                            1,
                            static_cast<char>(port >> 8),
                            static_cast<char>(port & 0xFF),
                            0,
                            0};
    return header + std::string(block, sizeof block);
}
const std::string kLocalHeader("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16);

std::string Trimmed(const std::string& iText) {
    const size_t first = iText.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : iText.substr(first);
}

ServerHandle BehindBalancer(ZELNetDispatcher& iDispatcher, int& oPort, const std::string& iAllowed = "",
                            uint32_t iPerPeer = 0, int iThreads = 2) {
    ZELNetAccessSettings settings;
    settings.proxy_protocol_from = "127.0.0.1";
    settings.allowed_peers = iAllowed;
    settings.max_connections_per_peer = iPerPeer;
    int status = 0;
    ServerHandle server = StartServerWith(iDispatcher, ZEL_PROTOCOL_TCP, settings, oPort, status, iThreads);
    EXPECT_TRUE(server) << ZELNetStatusName(status);
    return server;
}

// A server that took the balancer's address for the client's, or read the
// header as the first frame, or ate the frame behind it, would tell the host
// the wrong peer or lose the first message: with each version, the host
// sees the client's own address and port and the frame echoes.
TEST_F(ProxyProtocolTest, ClientNamedByTheHeaderIsThePeer) {
    PeerNotingDispatcher dispatcher;
    int port = 0;
    ServerHandle server = BehindBalancer(dispatcher, port);
    ASSERT_TRUE(server);
    const struct {
        const char* name;
        std::string header;
        const char* peer;
    } cases[] = {
        {"version 1", "PROXY TCP4 127.0.0.9 127.0.0.1 4242 34952\r\n", "127.0.0.9:4242"},
        {"version 2", V2Header(127, 0, 0, 8, 4343), "127.0.0.8:4343"},
    };
    for (const auto& c : cases) {
        SOCKET balancer = ConnectFrom("127.0.0.1", "127.0.0.1", port);
        // Header and frame in one send, as a balancer that had the client's
        // first bytes at hand would write them.
        const std::string frame = Frame(c.name);
        ASSERT_TRUE(SendAll(balancer, c.header + frame));
        EXPECT_EQ(ReceiveExactly(balancer, frame.size()), frame) << c.name;
        // And a second frame alone, after the first.
        EXPECT_TRUE(EchoOver(balancer, "again")) << c.name;
        closesocket(balancer);
    }
    // The host also sees each connection once more as its peer goes, which
    // may come after the next case's frames: every dispatch names a client
    // of the headers, never the balancer.
    std::vector<std::string> noted;
    for (const std::string& peer : dispatcher.Peers()) noted.push_back(Trimmed(peer));
    for (const auto& c : cases)
        EXPECT_NE(std::find(noted.begin(), noted.end(), c.peer), noted.end()) << c.name;
    for (const std::string& peer : noted) EXPECT_TRUE(peer == cases[0].peer || peer == cases[1].peer) << peer;
    server->stop();
}

// AllowedPeers and the per-peer limit must judge the client the header
// names, not the balancer every client comes through (which would let in
// everyone or no more than the limit in all); the refusal's record names
// the client.
TEST_F(ProxyProtocolTest, AllowedPeersAndLimitsJudgeTheClientBehindTheBalancer) {
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = BehindBalancer(dispatcher, port, "127.0.0.8/31", 1);
    ASSERT_TRUE(server);
    LogCapture log(false);
    SOCKET nine = ConnectFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_TRUE(SendAll(nine, V2Header(127, 0, 0, 9, 1000)));
    EXPECT_TRUE(EchoOver(nine, "nine"));
    SOCKET eight = ConnectFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_TRUE(SendAll(eight, V2Header(127, 0, 0, 8, 1001)));
    EXPECT_TRUE(EchoOver(eight, "eight"));

    SOCKET nine_again = ConnectFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_TRUE(SendAll(nine_again, V2Header(127, 0, 0, 9, 1002) + Frame("nine again")));
    EXPECT_TRUE(ClosedByServer(nine_again));
    EXPECT_EQ(log.Count("connection from 127.0.0.9 closed: MaxConnectionsPerPeer (1) reached", "Warning"),
              1u);
    SOCKET seven = ConnectFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_TRUE(SendAll(seven, V2Header(127, 0, 0, 7, 1003) + Frame("seven")));
    EXPECT_TRUE(ClosedByServer(seven));
    EXPECT_EQ(log.Count("connection from 127.0.0.7 closed: not in AllowedPeers", "Warning"), 1u);
    for (SOCKET s : {nine, eight, nine_again, seven}) closesocket(s);
    EXPECT_EQ(dispatcher.Payloads(), (std::vector<std::string>{"nine", "eight"}));
    server->stop();
}

// A header that is missing, broken or endless must close the balancer's
// connection with a record (and reach the host never), and must not hold
// the thread past the short wait.
TEST_F(ProxyProtocolTest, BadHeaderFromTheBalancerClosesWithARecord) {
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = BehindBalancer(dispatcher, port);
    ASSERT_TRUE(server);
    const struct {
        const char* name;
        std::string bytes;
        bool then_close;
        const char* record;
    } cases[] = {
        {"missing", Frame("no header"), false, "closed: no PROXY header"},
        {"malformed", "PROXY TCP4 127.0.0.9 127.0.0.1 99999 1\r\n", false, "closed: malformed PROXY header"},
        {"too long", "PROXY UNKNOWN " + std::string(200, 'x'), false,
         "closed: PROXY header longer than 528 bytes"},
        {"cut short", "PROXY TCP4 127.0.0.9", true, "closed: PROXY header cut short"},
        {"Unix client",
         std::string("\r\n\r\n\0\r\nQUIT\n\x21\x31\x00\xd8", 16) + std::string(216, 'u') + Frame("unix"),
         false, "names a client that is neither IPv4 nor IPv6"},
        {"never sent", "", false, "closed: no PROXY header within 1000 ms"},
    };
    for (const auto& c : cases) {
        LogCapture log(false);
        SOCKET balancer = ConnectFrom("127.0.0.1", "127.0.0.1", port);
        ASSERT_TRUE(c.bytes.empty() || SendAll(balancer, c.bytes)) << c.name;
        if (c.then_close) shutdown(balancer, SD_SEND);
        EXPECT_TRUE(ClosedByServer(balancer)) << c.name;
        closesocket(balancer);
        EXPECT_TRUE(WaitFor([&] { return log.Count(c.record, "Error") == 1; })) << c.name;
    }
    ZELNetAccessCounts counts;
    ZELNetGetAccessCounts(server.get(), counts);
    EXPECT_EQ(counts.bad_proxy_header, std::size(cases));
    EXPECT_EQ(dispatcher.Dispatches(), 0);
    server->stop();
}

// Nothing has come from the server on iSocket, not even its end.
bool NothingFromTheServer(SOCKET iSocket) {
    WinSock::fd_set readable;
    FD_ZERO(&readable);
    FD_SET(iSocket, &readable);
    WinSock::timeval now{0, 0};
    return WinSock::select(0, &readable, nullptr, nullptr, &now) == 0;
}

// Balancer connections whose header stalls are read as their bytes come,
// their time limit a deadline of the loop: the one thread answers a client
// at once, while each of them still waits for the rest of its header, and
// closes them when the time is up.
TEST_F(ProxyProtocolTest, StalledHeadersHoldNoThread) {
    EchoDispatcher dispatcher;
    int port = 0;
    // One thread: the client and the balancer's connections share it.
    ServerHandle server = BehindBalancer(dispatcher, port, "", 0, 1);
    ASSERT_TRUE(server);
    SOCKET client = ConnectFrom("127.0.0.2", "127.0.0.1", port);
    ASSERT_TRUE(EchoOver(client, "before"));
    std::vector<SOCKET> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(ConnectFrom("127.0.0.1", "127.0.0.1", port));
        ASSERT_TRUE(SendAll(stalled.back(), "PROXY "));
    }
    EXPECT_TRUE(EchoOver(client, "while headers stall"));
    for (SOCKET s : stalled) EXPECT_TRUE(NothingFromTheServer(s)) << "closed before the client was answered";
    for (SOCKET s : stalled) {
        EXPECT_TRUE(ClosedByServer(s));
        closesocket(s);
    }
    EXPECT_TRUE(EchoOver(client, "after"));
    closesocket(client);
    server->stop();
}

// Anyone who can reach the server could claim to speak for a client: a
// header from an address not in ProxyProtocolFrom must close the
// connection, while ordinary clients from there are served as before.
TEST_F(ProxyProtocolTest, HeaderFromAnUntrustedAddressIsRefused) {
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = BehindBalancer(dispatcher, port);
    ASSERT_TRUE(server);
    LogCapture log(false);
    for (const std::string& header :
         {V2Header(127, 0, 0, 9, 1), std::string("PROXY TCP4 127.0.0.9 127.0.0.1 1 2\r\n")}) {
        SOCKET forger = ConnectFrom("127.0.0.2", "127.0.0.1", port);
        ASSERT_TRUE(SendAll(forger, header + Frame("forged")));
        EXPECT_TRUE(ClosedByServer(forger));
        closesocket(forger);
    }
    EXPECT_EQ(
        log.Count("connection from 127.0.0.2 closed: PROXY header from an address not in ProxyProtocolFrom",
                  "Warning"),
        2u);
    SOCKET direct = ConnectFrom("127.0.0.2", "127.0.0.1", port);
    EXPECT_TRUE(EchoOver(direct, "plain client"));
    closesocket(direct);
    EXPECT_EQ(dispatcher.Payloads(), std::vector<std::string>{"plain client"});
    server->stop();
}

// A balancer checks its servers every few seconds by connecting and
// closing, with or without a LOCAL header: an Error record for each would
// bury the real ones.
TEST_F(ProxyProtocolTest, HealthChecksWriteNoErrorRecords) {
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = BehindBalancer(dispatcher, port);
    ASSERT_TRUE(server);
    LogCapture log(false);
    for (const std::string& bytes : {std::string(), kLocalHeader}) {
        SOCKET check = ConnectFrom("127.0.0.1", "127.0.0.1", port);
        ASSERT_TRUE(bytes.empty() || SendAll(check, bytes));
        closesocket(check);
    }
    // A LOCAL connection is the balancer's own, and is served.
    SOCKET local = ConnectFrom("127.0.0.1", "127.0.0.1", port);
    ASSERT_TRUE(SendAll(local, kLocalHeader));
    EXPECT_TRUE(EchoOver(local, "local"));
    closesocket(local);
    EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server) == 0; }));
    server->stop();
    EXPECT_EQ(log.Find("", "Error").size(), 0u);
}

}  // namespace
}  // namespace r7test
