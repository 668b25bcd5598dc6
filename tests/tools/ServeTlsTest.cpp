// r7net serve with TLS, reached by real TLS clients: openssl s_client, Python's ssl module, r7net send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "PeerProcess.h"
#include "RegistryFile.h"
#include "ServeProcess.h"
#include "TlsTestFiles.h"
#include "ToolProcess.h"

using namespace r7test;
using std::chrono::seconds;

namespace {

// "r7net serve --tls-cert ..." on a free port, read from its "serving" line.
class TlsServe {
public:
    explicit TlsServe(const std::vector<std::string>& extra = {}, const ToolInput& input = ToolInput())
        : process_(arguments(extra), input) {
        if (!process_.WaitForOutput(" thread", seconds(30))) return;
        port_ = ServedPort(process_.Out());
    }
    bool Ready() const {
        return !port_.empty() && port_.find_first_not_of("0123456789") == std::string::npos;
    }
    const std::string& Port() const { return port_; }
    ToolProcess& Process() { return process_; }

private:
    static std::vector<std::string> arguments(const std::vector<std::string>& extra) {
        const TlsTestFiles& files = TlsTestFiles::Get();
        std::vector<std::string> args = {"serve",
                                         "--port",
                                         "0",
                                         "--tls-cert",
                                         files.Path("server.pem"),
                                         "--tls-key",
                                         files.Path("server.key")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    ToolProcess process_;
    std::string port_;
};

class ServeTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ToolPath().empty() || access(ToolPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "the r7net binary is not built at " << ToolPath();
        if (!TlsTestFiles::Get().Ready()) GTEST_SKIP() << TlsTestFiles::Get().Error();
    }
};

std::string Frame(const std::string& payload) {
    const uint32_t length = static_cast<uint32_t>(payload.size() + 4);
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    return frame + payload;
}

// The local address of the TCP socket listening on port, as Linux lists it
// ("127.0.0.1"); empty when none listens there.
std::string ListeningAddress(const std::string& port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.find(':');
        if (state != "0A" || colon == std::string::npos ||
            std::stoul(local.substr(colon + 1), nullptr, 16) != std::stoul(port))
            continue;
        const unsigned long address = std::stoul(local.substr(0, colon), nullptr, 16);  // little-endian
        return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
               std::to_string((address >> 16) & 0xFF) + "." + std::to_string((address >> 24) & 0xFF);
    }
    return std::string();
}

}  // namespace

// The start line must say what the socket serves: a store that asks for
// TLS and a bind address, with no option saying so, was once announced as
// "serving tcp ... at 0.0.0.0". The address is checked against the system's
// own table, and mutual TLS must be named.
TEST_F(ServeTlsTest, StartLineSaysWhatTheSocketServes) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    const std::string store = files.Path("serve-start-line.reg");
    std::ofstream(store) << "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelServer]\n"
                            "\"TlsCertificateFile\"=\""
                         << files.Path("server.pem")
                         << "\"\n"
                            "\"TlsKeyFile\"=\""
                         << files.Path("server.key")
                         << "\"\n"
                            "\"BindAddress\"=\"127.0.0.1\"\n";
    const struct {
        std::vector<std::string> args;
        std::string kind;
    } cases[] = {
        {{"serve", "--port", "0"}, "tcp+tls"},
        {{"serve", "--port", "0", "--tls-cert", files.Path("server.pem"), "--tls-key",
          files.Path("server.key"), "--tls-client-ca", files.Path("ca.pem")},
         "tcp+tls (client certificates required)"},
    };
    for (const auto& c : cases) {
        ToolProcess serve(c.args, ToolInput{{"R7NET_REGISTRY=" + store}, ""});
        ASSERT_TRUE(serve.WaitForOutput(" thread", seconds(30))) << serve.Out() << serve.Err();
        const std::string port = ServedPort(serve.Out());
        ASSERT_FALSE(port.empty()) << serve.Out();
        EXPECT_EQ(serve.Out().rfind("r7net: serving " + c.kind + " on port " + port + " at " +
                                        ListeningAddress(port) + " with 2 threads; bound to 127.0.0.1",
                                    0),
                  0u)
            << serve.Out();
        EXPECT_EQ(ListeningAddress(port), "127.0.0.1");
    }
    std::remove(store.c_str());
}

// A frame that openssl s_client sends must come back byte for byte, after
// s_client verified the server's chain and name.
TEST_F(ServeTlsTest, OpenSslClientGetsItsFrameBack) {
    TlsServe serve;
    ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
    PeerProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + serve.Port(), "-CAfile",
                        TlsTestFiles::Get().Path("ca.pem"), "-verify_hostname", "localhost",
                        "-verify_return_error", "-quiet"});
    const std::string frame = Frame(std::string("s_client frame \x01\x02\xff", 18));
    ASSERT_TRUE(client.WaitForOutput("verify return:1", seconds(30))) << client.Output();
    client.Input(frame);
    EXPECT_TRUE(client.WaitForOutput(frame, seconds(30))) << client.Output();
}

// Python's ssl module, a TLS implementation other than the library's own
// use of OpenSSL's calls, must get frames and a collection message back
// unchanged over TLS 1.3.
TEST_F(ServeTlsTest, PythonSslClientExchangesFramesAndACollection) {
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    const char* source = std::getenv("R7NET_SOURCE_DIR");
    ASSERT_NE(nullptr, source);
    TlsServe serve;
    ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
    PeerProcess client({"python3", std::string(source) + "/tests/tools/tls_echo_client.py", serve.Port(),
                        TlsTestFiles::Get().Path("ca.pem")});
    EXPECT_EQ(0, client.Wait(seconds(60))) << client.Output();
    EXPECT_NE(std::string::npos, client.Output().find("ok TLSv1.3")) << client.Output();
}

// r7net send --tls must reach serve, a plain send must be refused with the
// status named, and SSLKEYLOGFILE must give the key log a capture tool reads.
TEST_F(ServeTlsTest, SendWithTlsAndTheKeyLog) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    const std::string key_log = files.Path("serve-keys.log");
    TlsServe serve({}, ToolInput{{"SSLKEYLOGFILE=" + key_log}, ""});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
    const ToolRun secure = RunTool({"send", "--port", serve.Port(), "--tls", "--tls-ca", files.Path("ca.pem"),
                                    "--tls-name", "localhost", "hi"});
    EXPECT_EQ(0, secure.exit_code) << secure.err;
    EXPECT_EQ("hi\n", secure.out);
    const ToolRun wrong_name = RunTool({"send", "--port", serve.Port(), "--tls", "--tls-ca",
                                        files.Path("ca.pem"), "--tls-name", "elsewhere.invalid", "hi"});
    EXPECT_EQ(1, wrong_name.exit_code);
    EXPECT_NE(std::string::npos, wrong_name.err.find("E_ZEL_TLS_HANDSHAKE_FAILED")) << wrong_name.err;
    const ToolRun plain = RunTool({"send", "--port", serve.Port(), "hi"});
    EXPECT_EQ(1, plain.exit_code);
    std::ifstream log(key_log);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("SERVER_TRAFFIC_SECRET_0 ")) << text.str();
    std::remove(key_log.c_str());
}

// A flood of failed handshakes, each from a port of its own, once wrote a
// line per attempt; the log must fold them to a few lines a second, however
// slowly the machine runs the flood, and still name the peer's address.
TEST_F(ServeTlsTest, HandshakeFloodFoldsInTheLog) {
    TlsServe serve({}, ToolInput{{"R7NET_LOG=error,warning", "R7NET_LOG_FILE="}, ""});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
    constexpr int kAttempts = 300;
    const auto started = std::chrono::steady_clock::now();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(serve.Port())));
    for (int i = 0; i < kAttempts; ++i) {
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(0, ::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address));
        const char plain[] = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_EQ(static_cast<ssize_t>(sizeof plain - 1),
                  ::send(peer, plain, sizeof plain - 1, MSG_NOSIGNAL));
        char answer[256];
        while (::recv(peer, answer, sizeof answer, 0) > 0) {
        }
        ::close(peer);
    }
    serve.Process().Signal(SIGINT);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60)));
    const double elapsed_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    size_t lines = 0;
    for (const std::string& line : Lines(serve.Process().Err()))
        if (line.find("TLS handshake with 127.0.0.1:") != std::string::npos) ++lines;
    EXPECT_GE(lines, 1u) << serve.Process().Err();
    // At most a handful of lines and one count line for each second begun.
    EXPECT_LE(static_cast<double>(lines), 6 * (elapsed_s + 2)) << serve.Process().Err();
    EXPECT_NE(std::string::npos, serve.Process().Err().find(" times)")) << serve.Process().Err();
}

// A client that connects and never finishes its handshake must give its
// place back well before the idle time (30 s): serve's handshake limit is 5 s.
TEST_F(ServeTlsTest, StalledHandshakeIsCutAfterFiveSeconds) {
    TlsServe serve({}, ToolInput{{"R7NET_LOG=error,warning", "R7NET_LOG_FILE="}, ""});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(serve.Port())));
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, ::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    const timeval wait{60, 0};
    ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    EXPECT_EQ(0, ::recv(silent, &byte, 1, 0)) << "the server ends the stalled connection";
    ::close(silent);
    serve.Process().Signal(SIGINT);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60)));
    EXPECT_NE(std::string::npos, serve.Process().Err().find("failed: no handshake within 5000 ms"))
        << serve.Process().Err();
}

// The TLS options must be refused where they make no sense.
TEST_F(ServeTlsTest, TlsOptionsNeedTheirPartners) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {{{"serve", "--tls-key", "k.pem"}, "need --tls-cert"},
                 {{"serve", "--tls-cert", "c.pem"}, "needs --tls-key"},
                 {{"send", "--tls-ca", "ca.pem", "x"}, "need --tls"},
                 {{"bench", "--tls"}, "--tls-cert, --tls-key"}};
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(2, run.exit_code) << c.args[0];
        EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    }
}

// Mutual TLS from send and bench: its own certificate gets it in, none gets it
// refused with TLS's reason on the line (not a bare read failure), and an
// option given beside the registry store's client settings replaces that
// one value only: the certificate and key of the store stay.
TEST_F(ServeTlsTest, SendAndBenchSpeakMutualTlsWithOptionsOverTheStoresValues) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    TlsServe serve({"--tls-client-ca", files.Path("ca.pem")});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
    const std::vector<std::string> send = {
        "send", "--port", serve.Port(), "--tls", "--tls-ca", files.Path("ca.pem"), "--tls-name", "localhost"};
    std::vector<std::string> with_certificate = send;
    for (const char* word : {"--tls-cert", "client.pem", "--tls-key", "client.key"})
        with_certificate.push_back(word[0] == '-' ? std::string(word) : files.Path(word));
    with_certificate.push_back("mutual");
    const ToolRun mutual = RunTool(with_certificate);
    EXPECT_EQ(0, mutual.exit_code) << mutual.err;
    EXPECT_EQ("mutual\n", mutual.out);

    // bench against another's server: the certificate is its clients' own.
    std::vector<std::string> bench = {"bench", "--host",        "127.0.0.1", "--requests",
                                      "20",    "--connections", "2"};
    bench.insert(bench.end(), with_certificate.begin() + 1, with_certificate.end() - 1);
    const ToolRun benched = RunTool(bench);
    EXPECT_EQ(0, benched.exit_code) << benched.err;
    EXPECT_NE(std::string::npos, benched.out.find("errors          0\n")) << benched.out;

    std::vector<std::string> without = send;
    without.push_back("anonymous");
    const ToolRun refused = RunTool(without);
    EXPECT_EQ(1, refused.exit_code);
    EXPECT_NE(std::string::npos, refused.err.find(": TLS ")) << "no TLS reason on the line: " << refused.err;

    // The store trusts another authority and has the client's certificate.
    const RegistryFile store(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelClient]\n"
        "\"Tls\"=dword:00000001\n\"TlsCaFile\"=\"" +
        files.Path("other-ca.pem") + "\"\n\"TlsCertificateFile\"=\"" + files.Path("client.pem") +
        "\"\n\"TlsKeyFile\"=\"" + files.Path("client.key") + "\"\n");
    std::vector<std::string> over_store = send;
    over_store.push_back("stored");
    const ToolRun stored =
        RunTool(over_store, seconds(60), ToolInput{{"R7NET_REGISTRY=" + store.Path()}, ""});
    EXPECT_EQ(0, stored.exit_code) << stored.err;
    EXPECT_EQ("stored\n", stored.out);
}

// A TLS file that cannot be used is named on the tool's one line, with the
// reason, without -v: for serve's certificate and key, and for send's
// authority and client key.
TEST_F(ServeTlsTest, ABadTlsFileIsNamedWithItsReason) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    const std::string missing = files.Path("missing.pem");
    const struct {
        std::vector<std::string> args;
        std::string names;
    } cases[] = {
        {{"serve", "--port", "0", "--tls-cert", missing, "--tls-key", files.Path("server.key")},
         "certificate file \"" + missing + "\" cannot be used: "},
        {{"serve", "--port", "0", "--tls-cert", files.Path("server.pem"), "--tls-key", files.Path("ca.key")},
         "key file \"" + files.Path("ca.key") + "\" cannot be used: "},
        {{"send", "--port", "1", "--tls", "--tls-ca", missing, "x"},
         "authority file \"" + missing + "\" cannot be used: "},
        {{"send", "--port", "1", "--tls", "--tls-cert", files.Path("client.pem"), "--tls-key", missing, "x"},
         "key file \"" + missing + "\" cannot be used: "},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(1, run.exit_code) << c.args[0] << ": " << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(1u, lines.size()) << run.err;
        EXPECT_NE(std::string::npos, lines[0].find("E_ZEL_TLS_BAD_SETTINGS")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(c.names)) << lines[0];
    }
}

// serve --tls12 must let a TLS 1.2 client in, which serve without it refuses.
TEST_F(ServeTlsTest, Tls12IsServedOnlyWhenAsked) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    for (const bool allowed : {false, true}) {
        TlsServe serve(allowed ? std::vector<std::string>{"--tls12"} : std::vector<std::string>{});
        ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
        PeerProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + serve.Port(), "-CAfile",
                            files.Path("ca.pem"), "-tls1_2", "-verify_return_error", "-quiet"});
        if (allowed) {
            const std::string frame = Frame("over TLS 1.2");
            ASSERT_TRUE(client.WaitForOutput("verify return:1", seconds(30))) << client.Output();
            client.Input(frame);
            EXPECT_TRUE(client.WaitForOutput(frame, seconds(30))) << client.Output();
        } else {
            EXPECT_NE(0, client.Wait(seconds(60))) << client.Output();
        }
    }
}
