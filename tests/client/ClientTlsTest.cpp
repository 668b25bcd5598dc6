// The client's TLS against a real server (openssl s_server): the handshake, and each way it fails.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ClientFixture.h"
#include "FreePort.h"
#include "Ipv6Support.h"
#include "PeerProcess.h"
#include "RegistryFile.h"
#include "TlsTestFiles.h"
#include "ZELNetStatus.h"

using namespace r7test;

namespace {

const std::chrono::seconds kPeerDeadline(20);

// openssl s_server on a free loopback port, ready once it says ACCEPT.
class OpenSslServer {
public:
    explicit OpenSslServer(const std::string& certificate, const std::vector<std::string>& more = {},
                           const std::string& host = "127.0.0.1")
        : port_(r7common::FindFreePort(false)), process_(argv(certificate, more, host)) {
        ready_ = process_.WaitForOutput("ACCEPT", kPeerDeadline);
    }
    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    PeerProcess& Process() { return process_; }

private:
    std::vector<std::string> argv(const std::string& certificate, const std::vector<std::string>& more,
                                  const std::string& host) const {
        const TlsTestFiles& files = TlsTestFiles::Get();
        std::vector<std::string> args = {"openssl", "s_server",
                                         "-accept", host + ":" + std::to_string(port_),
                                         "-cert",   files.Path(certificate),
                                         "-key",    files.Path("server.key")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    int port_;
    PeerProcess process_;
    bool ready_ = false;
};

class ClientTlsTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (!TlsTestFiles::Get().Ready()) GTEST_SKIP() << TlsTestFiles::Get().Error();
    }
    static ZELNetTlsSettings Trusting(const std::string& ca) {
        ZELNetTlsSettings settings;
        settings.ca_file = TlsTestFiles::Get().Path(ca);
        settings.handshake_timeout_ms = 5000;
        return settings;
    }
    static std::string Frame(const std::string& payload) {
        const uint32_t length = static_cast<uint32_t>(payload.size() + 4);
        std::string frame(4, '\0');
        for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
        return frame + payload;
    }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A frame the client writes must reach a real TLS server inside TLS 1.3
// unchanged, after the server's certificate was verified under the CA.
TEST_F(ClientTlsTest, FrameReachesOpenSslServer) {
    OpenSslServer server("server.pem");
    ASSERT_TRUE(server.Ready()) << server.Process().Output();
    ClientPtr client = MakeClient(u"localhost", 1, server.Port());
    ASSERT_EQ(0, ZELNetClientUseTls(client.get(), Trusting("ca.pem")));
    ASSERT_EQ(0, client->connectServer(true));
    const std::string frame = Frame("hello inside TLS");
    unsigned int written = 0;
    ASSERT_EQ(0, client->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written));
    EXPECT_TRUE(server.Process().WaitForOutput(frame, kPeerDeadline)) << server.Process().Output();
    EXPECT_TRUE(server.Process().WaitForOutput("CIPHER is TLS_AES", kPeerDeadline))
        << server.Process().Output();
    client->disconnect();
}

// Each refusal must end the connect (or, for a certificate the server asks
// for only after TLS 1.3 finished, the first read) with its status and one
// Error record carrying OpenSSL's reason, and leave nothing open.
TEST_F(ClientTlsTest, EachHandshakeFailureHasItsStatusAndOneRecord) {
    const struct Case {
        const char* what;
        const char* certificate;
        std::vector<std::string> server_options;
        const char* ca;
        const char* expected_name;
        const char* reason;
    } cases[] = {
        {"unknown authority", "server.pem", {}, "other-ca.pem", "", "certificate verify failed"},
        {"name mismatch", "server.pem", {}, "ca.pem", "elsewhere.invalid", "hostname mismatch"},
        {"expired certificate", "expired.pem", {}, "ca.pem", "", "certificate has expired"},
        {"server of TLS 1.2 only", "server.pem", {"-tls1_2"}, "ca.pem", "", "protocol version"},
        // The name only in the subject's common name: subjectAltName alone counts.
        {"name in the subject only", "cn-only.pem", {}, "ca.pem", "localhost", "hostname mismatch"},
    };
    for (const Case& c : cases) {
        OpenSslServer server(c.certificate, c.server_options);
        ASSERT_TRUE(server.Ready()) << server.Process().Output();
        ClientPtr client = MakeClient(u"127.0.0.1", 1, server.Port());
        ZELNetTlsSettings settings = Trusting(c.ca);
        settings.server_name = c.expected_name;
        ASSERT_EQ(0, ZELNetClientUseTls(client.get(), settings)) << c.what;
        LogCapture log(false);
        HandleBaseline handles;
        EXPECT_EQ(E_ZEL_TLS_HANDSHAKE_FAILED, client->connectServer(true)) << c.what;
        EXPECT_FALSE(client->isServerConnected()) << c.what;
        EXPECT_TRUE(handles.Unchanged()) << c.what;
        ASSERT_EQ(1u, log.Count("", "Error")) << c.what;
        EXPECT_EQ(1u, log.Count(c.reason, "Error")) << c.what;
    }
}

// A client that checked "[::1]" as a host name (brackets and all) would
// refuse every server reached by an IPv6 literal: the literal is checked
// against the certificate's addresses, as a dotted one is.
TEST_F(ClientTlsTest, Ipv6LiteralIsCheckedAgainstTheCertificatesAddresses) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << kNoIpv6Loopback;
    for (const char16_t* name : {u"::1", u"[::1]"}) {
        OpenSslServer server("server.pem", {}, "[::1]");
        ASSERT_TRUE(server.Ready()) << server.Process().Output();
        ClientPtr client = MakeClient(name, 1, server.Port());
        ASSERT_EQ(0, ZELNetClientUseTls(client.get(), Trusting("ca.pem")));
        EXPECT_EQ(0, client->connectServer(true)) << KorBase::WideCharToMultiByte(name, false);
    }
}

// Under mutual TLS a client without a certificate must be refused with the
// server's reason, and one with a certificate from the CA accepted.
TEST_F(ClientTlsTest, MutualTlsNeedsTheClientCertificate) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    for (bool with_certificate : {false, true}) {
        OpenSslServer server("server.pem", {"-Verify", "1", "-CAfile", files.Path("ca.pem")});
        ASSERT_TRUE(server.Ready()) << server.Process().Output();
        ClientPtr client = MakeClient(u"localhost", 1, server.Port());
        ZELNetTlsSettings settings = Trusting("ca.pem");
        if (with_certificate) {
            settings.certificate_file = files.Path("client.pem");
            settings.key_file = files.Path("client.key");
        }
        ASSERT_EQ(0, ZELNetClientUseTls(client.get(), settings));
        LogCapture log(false);
        // TLS 1.3 finishes the client's side before the server has checked
        // it: a refusal can show at connect or at the first read.
        int status = client->connectServer(true);
        const std::string frame = Frame("mutual");
        unsigned int written = 0;
        if (status == 0)
            status = client->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written);
        if (with_certificate) {
            EXPECT_EQ(0, status);
            EXPECT_TRUE(server.Process().WaitForOutput(frame, kPeerDeadline)) << server.Process().Output();
            continue;
        }
        if (status == 0) {
            char* reply = nullptr;
            unsigned int size = 0;
            client->SetTimeOut(10000);
            status = client->Read(&reply, 0, &size);
            ::operator delete(reply);
        }
        EXPECT_NE(0, status);
        EXPECT_EQ(1u, log.Count("certificate required", "Error")) << server.Process().Output();
    }
}

// A TLS client reaching a plain peer must fail its handshake with a reason,
// and a peer that never answers must cost no more than the handshake
// time-out.
TEST_F(ClientTlsTest, PlainPeerFailsTheHandshake) {
    ClientEchoPeer plain(PeerKind::Tcp);
    ASSERT_TRUE(plain.Ok());
    ClientPtr client = MakeClient(plain.ServerName(), plain.ProtocolNumber(), plain.Port());
    ASSERT_EQ(0, ZELNetClientUseTls(client.get(), Trusting("ca.pem")));
    LogCapture log(false);
    EXPECT_EQ(E_ZEL_TLS_HANDSHAKE_FAILED, client->connectServer(true));
    EXPECT_EQ(1u, log.Count("TLS handshake with 127.0.0.1:", "Error"));

    PeerProcess silent({"python3", "-c",
                        "import socket,sys\n"
                        "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
                        "print(s.getsockname()[1], flush=True)\n"
                        "c,_=s.accept(); sys.stdin.read()\n"});
    ASSERT_TRUE(silent.WaitForOutput("\n", kPeerDeadline));
    const int port = std::stoi(silent.Output());
    ClientPtr waiting = MakeClient(u"127.0.0.1", 1, port);
    ZELNetTlsSettings settings = Trusting("ca.pem");
    settings.handshake_timeout_ms = 200;
    ASSERT_EQ(0, ZELNetClientUseTls(waiting.get(), settings));
    log.Clear();
    EXPECT_EQ(E_ZEL_TLS_HANDSHAKE_FAILED, waiting->connectServer(true));
    EXPECT_EQ(1u, log.Count("no answer within 200 ms", "Error"));
}

// Settings that cannot be used must be refused when given, with one record
// naming the file, and change nothing.
TEST_F(ClientTlsTest, UnusableSettingsAreRefusedWhenGiven) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    ZELNetTlsSettings missing_ca = Trusting("no-such-ca.pem");
    ZELNetTlsSettings certificate_without_key = Trusting("ca.pem");
    certificate_without_key.certificate_file = files.Path("client.pem");
    ZELNetTlsSettings wrong_key = Trusting("ca.pem");
    wrong_key.certificate_file = files.Path("client.pem");
    wrong_key.key_file = files.Path("server.key");
    const struct {
        const char* what;
        const ZELNetTlsSettings& settings;
        const char* reason;
    } cases[] = {{"missing CA file", missing_ca, "no-such-ca.pem"},
                 {"certificate without key", certificate_without_key, "needs its key"},
                 {"key of another certificate", wrong_key, "key values mismatch"}};
    for (const auto& c : cases) {
        ClientPtr client = MakeClient(u"127.0.0.1", 1, 1);
        LogCapture log(false);
        EXPECT_EQ(E_ZEL_TLS_BAD_SETTINGS, ZELNetClientUseTls(client.get(), c.settings)) << c.what;
        EXPECT_EQ(1u, log.Count(c.reason, "Error")) << c.what;
    }
    ClientPtr udp = MakeClient(u"127.0.0.1", 4, 1);
    EXPECT_EQ(E_ZEL_TLS_BAD_SETTINGS, ZELNetClientUseTls(udp.get(), Trusting("ca.pem")));
    EXPECT_EQ(E_POINTER, ZELNetClientUseTls(nullptr, Trusting("ca.pem")));
}

// A key file every user may read must be named in a Warning; the key log,
// when asked for, must hold the session's secrets in a file only its owner
// reads, and no record may carry a secret.
TEST_F(ClientTlsTest, KeyFileWarningAndKeyLog) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    const std::string open_key = files.Path("open-client.key");
    std::ofstream(open_key) << ReadAll(files.Path("client.key"));
    ASSERT_EQ(0, chmod(open_key.c_str(), 0644));
    const std::string key_log = files.Path("keys.log");
    std::remove(key_log.c_str());

    OpenSslServer server("server.pem");
    ASSERT_TRUE(server.Ready()) << server.Process().Output();
    ClientPtr client = MakeClient(u"localhost", 1, server.Port());
    ZELNetTlsSettings settings = Trusting("ca.pem");
    settings.certificate_file = files.Path("client.pem");
    settings.key_file = open_key;
    settings.key_log_file = key_log;
    LogCapture log(true);
    ASSERT_EQ(0, ZELNetClientUseTls(client.get(), settings));
    EXPECT_EQ(1u, log.Count("open-client.key\" can be read by every user", "Warning"));
    EXPECT_EQ(1u, log.Count("TLS key log on", "Warning"));
    ASSERT_EQ(0, client->connectServer(true));
    client->disconnect();

    const std::string secrets = ReadAll(key_log);
    EXPECT_NE(std::string::npos, secrets.find("CLIENT_TRAFFIC_SECRET_0 ")) << secrets;
    struct stat status {};
    ASSERT_EQ(0, stat(key_log.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777u);
    const std::string key_text = ReadAll(open_key);
    const std::string secret = secrets.substr(secrets.rfind(' ') + 1, 32);
    for (const KorLog::LogRecord& record : log.Records()) {
        const std::string text = record.TextUtf8();
        EXPECT_EQ(std::string::npos, text.find("PRIVATE KEY")) << text;
        EXPECT_EQ(std::string::npos, text.find(secret)) << text;
    }
    std::remove(open_key.c_str());
    std::remove(key_log.c_str());
}

// A key log file that others may read must not receive the secrets, yet
// the connection must still be made: the key log is off, with one Warning
// saying why, and the file keeps what it had.
TEST_F(ClientTlsTest, KeyLogOthersCouldReadStaysOff) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    const std::string key_log = files.Path("wide-keys.log");
    std::ofstream(key_log) << "";
    ASSERT_EQ(0, chmod(key_log.c_str(), 0644));
    OpenSslServer server("server.pem");
    ASSERT_TRUE(server.Ready()) << server.Process().Output();
    ClientPtr client = MakeClient(u"localhost", 1, server.Port());
    ZELNetTlsSettings settings = Trusting("ca.pem");
    settings.key_log_file = key_log;
    LogCapture log(false);
    ASSERT_EQ(0, ZELNetClientUseTls(client.get(), settings));
    EXPECT_EQ(1u, log.Count("TLS key log off: \"" + key_log + "\" has mode 0644", "Warning"));
    EXPECT_EQ(0u, log.Count("TLS key log on"));
    ASSERT_EQ(0, client->connectServer(true));
    client->disconnect();
    EXPECT_EQ("", ReadAll(key_log));
    std::remove(key_log.c_str());
}

// An operator must be able to turn TLS on for a host's clients through the
// client settings key, without the host asking for it.
TEST_F(ClientTlsTest, ClientSettingsKeyTurnsTlsOn) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    OpenSslServer server("server.pem");
    ASSERT_TRUE(server.Ready()) << server.Process().Output();
    for (const char* ca : {"other-ca.pem", "ca.pem"}) {
        RegistryFile registry(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelClient]\n"
            "\"Tls\"=dword:00000001\n\"TlsCaFile\"=\"" +
            files.Path(ca) + "\"\n\"TlsServerName\"=\"localhost\"\n");
        ClientPtr client = MakeClient(u"127.0.0.1", 1, server.Port());
        LogCapture log(false);
        const int status = client->connectServer(true);
        EXPECT_EQ(std::string(ca) == "ca.pem" ? 0 : E_ZEL_TLS_HANDSHAKE_FAILED, status) << ca;
        client->disconnect();
    }
}

// A library built without TLS must refuse a TLS setting with its status and
// one record, never connect in the clear instead.
TEST_F(ClientTest, TlsSettingRefusedWithoutTls) {
    ClientPtr client = MakeClient(u"127.0.0.1", 1, 1);
    LogCapture log(false);
    const int status = ZELNetClientUseTls(client.get(), ZELNetTlsSettings());
    if (status == 0) GTEST_SKIP() << "the library was built with TLS";
    EXPECT_EQ(E_ZEL_TLS_UNAVAILABLE, status);
    EXPECT_EQ(1u, log.Count("ZELNetClientUseTls", "Error"));
}
