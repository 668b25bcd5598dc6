// A TLS server as real clients (openssl s_client) see it: the TLS 1.2 profile, no resumption, alerts,
// renegotiation.
#include "CorruptingRelay.h"
#include "PeerProcess.h"
#include "ServerTestSupport.h"
#include "TlsTestFiles.h"

namespace r7test {
namespace {

const std::chrono::seconds kPeerDeadline(20);

class TlsProfileTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (!TlsTestFiles::Get().Ready()) GTEST_SKIP() << TlsTestFiles::Get().Error();
    }
    void TearDown() override {
        if (server_) server_->stop();
        server_.reset();
        ServerTest::TearDown();
    }
    // A TLS echo server; with a client authority, mutual TLS.
    int Serve(bool iAllowTls12, const std::string& iClientCa = "") {
        const TlsTestFiles& files = TlsTestFiles::Get();
        ZELNetTlsSettings tls;
        tls.certificate_file = files.Path("server.pem");
        tls.key_file = files.Path("server.key");
        if (!iClientCa.empty()) tls.ca_file = files.Path(iClientCa);
        tls.allow_tls12 = iAllowTls12;
        int port = 0;
        server_ = StartServer(dispatcher_, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
        return server_ ? port : 0;
    }
    // s_client to port, trusting the test authority, with more options.
    static std::vector<std::string> Client(int iPort, const std::vector<std::string>& iMore) {
        std::vector<std::string> args = {"openssl",  "s_client",
                                         "-connect", "127.0.0.1:" + std::to_string(iPort),
                                         "-CAfile",  TlsTestFiles::Get().Path("ca.pem")};
        args.insert(args.end(), iMore.begin(), iMore.end());
        return args;
    }
    // Runs s_client with no input to its end; its output.
    static std::string Finished(const std::vector<std::string>& iArgs) {
        PeerProcess client(iArgs);
        client.CloseInput();
        client.Wait(kPeerDeadline);
        return client.Output();
    }
    static size_t Occurrences(const std::string& iText, const std::string& iNeedle) {
        size_t count = 0;
        for (size_t at = iText.find(iNeedle); at != std::string::npos; at = iText.find(iNeedle, at + 1))
            ++count;
        return count;
    }

    EchoDispatcher dispatcher_;
    ServerHandle server_;
};

// With TLS 1.2 allowed, a client offering only CBC suites (Lucky13, no AEAD)
// or static RSA (no forward secrecy) must be refused, and one that lists a
// weaker AEAD suite first must get the server's first choice.
TEST_F(TlsProfileTest, Tls12OffersForwardSecretAeadSuitesInTheServersOrder) {
    const int port = Serve(true);
    ASSERT_NE(port, 0);
    const struct {
        const char* offered;
        const char* agreed;  // null: refused
    } cases[] = {
        {"ECDHE-ECDSA-AES128-SHA", nullptr},
        {"ECDHE-ECDSA-AES256-SHA384", nullptr},
        {"AES128-GCM-SHA256", nullptr},
        {"ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    };
    for (const auto& c : cases) {
        const std::string out = Finished(Client(port, {"-tls1_2", "-cipher", c.offered}));
        if (c.agreed == nullptr) {
            EXPECT_NE(out.find("alert handshake failure"), std::string::npos) << c.offered << "\n" << out;
        } else {
            EXPECT_NE(out.find(std::string("New, TLSv1.2, Cipher is ") + c.agreed), std::string::npos)
                << c.offered << "\n"
                << out;
        }
    }
}

// No session is resumed in either version, and under mutual TLS with 1.2
// every reconnect is a full handshake that is served, not a resumption the
// server fails (each of s_client's six connects must be "New").
TEST_F(TlsProfileTest, NoSessionIsResumedAndEveryReconnectIsServed) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    const struct {
        const char* what;
        bool mutual;
        std::vector<std::string> options;
    } cases[] = {
        {"TLS 1.3", false, {"-reconnect"}},
        {"TLS 1.2", false, {"-reconnect", "-tls1_2"}},
        {"TLS 1.2, mutual",
         true,
         {"-reconnect", "-tls1_2", "-cert", files.Path("client.pem"), "-key", files.Path("client.key")}},
    };
    for (const auto& c : cases) {
        const int port = Serve(true, c.mutual ? "ca.pem" : "");
        ASSERT_NE(port, 0) << c.what;
        const std::string out = Finished(Client(port, c.options));
        EXPECT_EQ(Occurrences(out, "\nNew, TLSv1."), 6u) << c.what << "\n" << out;
        EXPECT_EQ(Occurrences(out, "Reused,"), 0u) << c.what << "\n" << out;
        EXPECT_EQ(out.find("TLS session ticket:"), std::string::npos) << c.what << "\n" << out;
        server_->stop();
        server_.reset();
    }
}

// A record the server cannot take must be answered with an alert before
// the close, as TLS requires, and cost one record, not a second false one.
TEST_F(TlsProfileTest, BadRecordGetsAnAlertAndOneRecord) {
    const int port = Serve(false);
    ASSERT_NE(port, 0);
    CorruptingRelay relay(port, 2);
    ASSERT_NE(relay.Port(), 0);
    LogCapture log(false);
    PeerProcess client(Client(relay.Port(), {}));
    ASSERT_TRUE(client.WaitForOutput("Verify return code: 0", kPeerDeadline)) << client.Output();
    client.Input("\x09\x00\x00\x00hello");
    EXPECT_TRUE(client.WaitForOutput("alert bad record mac", kPeerDeadline)) << client.Output();
    EXPECT_TRUE(WaitFor([&] { return log.Count("TLS receive from", "Error") == 1; }));
    EXPECT_EQ(log.Count("bad record mac", "Error"), 1u);
    EXPECT_EQ(log.Count("", "Error"), 1u);
}

// A TLS 1.2 client that asks to renegotiate must be refused with an alert
// and the connection ended, not left waiting for an answer for ever.
TEST_F(TlsProfileTest, RenegotiationIsRefusedWithAnAlert) {
    const int port = Serve(true);
    ASSERT_NE(port, 0);
    LogCapture log(false);
    PeerProcess client(Client(port, {"-tls1_2"}));
    ASSERT_TRUE(client.WaitForOutput("Verify return code: 0", kPeerDeadline)) << client.Output();
    client.Input("R\n");
    EXPECT_TRUE(client.WaitForOutput("no renegotiation", kPeerDeadline)) << client.Output();
    EXPECT_NE(client.Wait(kPeerDeadline), -1) << "s_client ends: the server closed";
    EXPECT_TRUE(WaitFor([&] { return log.Count("asked to renegotiate, which is refused", "Error") == 1; }));
}

}  // namespace
}  // namespace r7test
