// The r7net binary run as a user runs it: separate processes over loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ServeProcess.h"
#include "TestSupport.h"
#include "ToolProcess.h"

using namespace r7test;
using std::chrono::seconds;

namespace {

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ToolPath().empty() || access(ToolPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "the r7net binary is not built at " << ToolPath();
    }
};

int ConnectRawTcp(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A raw connection that has had one frame echoed, so that the host has
// surely taken it on; receives wait at most 30 s. -1 when it failed.
int ConnectAndEchoOnce(int port) {
    const int fd = ConnectRawTcp(port);
    if (fd < 0) return -1;
    timeval wait = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const char frame[] = {5, 0, 0, 0, 'x'};
    char echo[sizeof frame];
    if (send(fd, frame, sizeof frame, 0) != static_cast<ssize_t>(sizeof frame) ||
        recv(fd, echo, sizeof echo, MSG_WAITALL) != static_cast<ssize_t>(sizeof echo)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string HexOfText(const std::string& bytes) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
        out += (i != 0 ? " " : "") + std::string(pair);
    }
    return out;
}

// A TCP peer on loopback that answers each frame with one byte too few, on
// one connection at a time, until destroyed.
class ShortReplyPeer {
public:
    ShortReplyPeer() : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ShortReplyPeer() {
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }

private:
    void serve() {
        for (;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            unsigned char header[4];
            while (recv(fd, header, 4, MSG_WAITALL) == 4) {
                const uint32_t length =
                    header[0] | header[1] << 8 | header[2] << 16 | uint32_t{header[3]} << 24;
                if (length < 5 || length > 65536) break;
                std::string body(length - 4, '\0');
                if (recv(fd, &body[0], body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) break;
                const uint32_t shorter = length - 1;
                const unsigned char reply_header[4] = {static_cast<unsigned char>(shorter),
                                                       static_cast<unsigned char>(shorter >> 8), 0, 0};
                send(fd, reply_header, 4, MSG_NOSIGNAL);
                send(fd, body.data(), body.size() - 1, MSG_NOSIGNAL);
            }
            close(fd);
        }
    }

    int listener_;
    int port_ = 0;
    std::thread thread_;
};

// The value column of a row in the tool's two-column table.
std::string TableValue(const std::string& table, const std::string& measure) {
    for (const std::string& row : Lines(table)) {
        std::istringstream cells(row);
        std::string name, value;
        cells >> name >> value;
        if (name == measure) return value;
    }
    return "";
}

}  // namespace

// serve and send must agree on the wire for frames and collections, in text
// and hex, and SIGTERM must stop the host cleanly with its summary.
TEST_F(ToolTest, SendGetsEveryKindOfReplyFromServeAndTermStopsIt) {
    for (const char* protocol : {"tcp", "udp"}) {
        ServeProcess serve(protocol);
        ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
        const std::vector<std::string> common = {"send", "--protocol", protocol, "--port", serve.Port()};
        const struct {
            std::vector<std::string> extra;
            std::string reply;
        } cases[] = {{{"hello", "world"}, "hello world\n"},
                     {{"--collection", "a", "", "bc"}, "a\n\nbc\n"},
                     {{"--hex", "abc"}, "61 62 63\n"}};
        for (const auto& c : cases) {
            std::vector<std::string> args = common;
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const ToolRun run = RunTool(args);
            EXPECT_EQ(0, run.exit_code) << protocol << ": " << run.err;
            EXPECT_EQ(c.reply, run.out) << protocol;
        }
        serve.Process().Signal(SIGTERM);
        EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
        EXPECT_NE(std::string::npos, serve.Process().Out().find(" 3 messages")) << serve.Process().Out();
    }
}

// The server runs one thread for a datagram endpoint whatever it is asked;
// serve and bench must not claim the threads they were asked for.
TEST_F(ToolTest, ServeAndBenchSayUdpRunsOneThread) {
    ServeProcess serve("udp", {"--threads", "4"});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Out() << serve.Process().Err();
    EXPECT_NE(std::string::npos, serve.Process().Out().find(" with 1 thread\n")) << serve.Process().Out();
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    EXPECT_NE(std::string::npos, serve.Process().Err().find("--threads 4 is not used"))
        << serve.Process().Err();

    const ToolRun bench = RunTool(
        {"bench", "--protocol", "udp", "--threads", "3", "--connections", "1", "--requests", "10", "--json"});
    EXPECT_EQ(0, bench.exit_code) << bench.err;
    EXPECT_NE(std::string::npos, bench.out.find("\"server_threads\":1,")) << bench.out;
    EXPECT_NE(std::string::npos, bench.err.find("--threads 3 is not used")) << bench.err;
}

// A stop must close connections that are still open, not only refuse new ones.
TEST_F(ToolTest, TermClosesOpenConnectionsAndThePort) {
    ServeProcess serve("tcp");
    ASSERT_TRUE(serve.Ready());
    const int fd = ConnectAndEchoOnce(std::stoi(serve.Port()));
    ASSERT_GE(fd, 0);
    serve.Process().Signal(SIGINT);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    char byte;
    const ssize_t got = recv(fd, &byte, 1, 0);
    const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
    EXPECT_TRUE(closed) << "the host left the connection open (recv gave " << got << ")";
    close(fd);
    EXPECT_NE(std::string::npos,
              serve.Process().Out().find("with 2 threads; limits: any number of connections, 512 per peer\n"))
        << serve.Process().Out();
    EXPECT_NE(std::string::npos, serve.Process().Out().find("served 1 connection, 1 message, 5 bytes"))
        << serve.Process().Out();

    const ToolRun after = RunTool({"send", "--port", serve.Port(), "x"});
    EXPECT_EQ(1, after.exit_code);
    EXPECT_NE(std::string::npos, after.err.find("E_ZEL_CONNECT_FAILED (0x80043705)")) << after.err;
}

// A serve whose threads are all full (--connections-per-thread each) must
// add one (up to --max-threads) and say so, or the clients beyond wait
// forever.
TEST_F(ToolTest, ServeAddsAThreadWhenEveryThreadIsFull) {
    const struct {
        const char* max_threads;
        int clients;
        const char* said;
    } cases[] = {
        {"2", 9, "ZELNetServer: all 1 network threads hold 8 connections; added thread 2 of at most 2"},
        {"1", 8, "ZELNetServer: all 1 network threads hold 8 connections and the thread limit is 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_threads);
        ServeProcess serve(
            "tcp", {"--threads", "1", "--max-threads", c.max_threads, "--connections-per-thread", "8"});
        ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
        std::vector<int> clients;
        for (int i = 0; i < c.clients; ++i) {
            clients.push_back(ConnectAndEchoOnce(std::stoi(serve.Port())));
            ASSERT_GE(clients.back(), 0) << "client " << i << " was not answered";
        }
        EXPECT_TRUE(
            WaitFor([&] { return serve.Process().Err().find(c.said) != std::string::npos; }, seconds(30)))
            << serve.Process().Err();
        for (int fd : clients) close(fd);
        serve.Process().Signal(SIGTERM);
        EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    }
}

// serve's --timeout must end a peer that stalls in the middle of a frame
// (its connection closed) and keep serving, with one thread for both.
// A peer that stops in the middle of a frame is closed once its message is
// past serve's deadline, and a client beside it is served meanwhile.
TEST_F(ToolTest, ServeDeadlineClosesAStalledPeerAndServesTheNext) {
    ServeProcess serve("tcp", {"--threads", "1", "--deadline", "1s"});
    ASSERT_TRUE(serve.Ready());
    const int fd = ConnectRawTcp(std::stoi(serve.Port()));
    ASSERT_GE(fd, 0);
    timeval wait = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const char part[] = {64, 0, 0, 0, 'p', 'a', 'r', 't'};
    ASSERT_EQ(static_cast<ssize_t>(sizeof part), send(fd, part, sizeof part, 0));
    const ToolRun next = RunTool({"send", "--port", serve.Port(), "--timeout", "30s", "next"});
    EXPECT_EQ(0, next.exit_code) << next.err;
    char byte;
    const ssize_t got = recv(fd, &byte, 1, 0);
    const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
    EXPECT_TRUE(closed) << "the stalled connection stayed open (recv gave " << got << ")";
    close(fd);
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    EXPECT_NE(std::string::npos, serve.Process().Err().find("a message past its deadline"))
        << serve.Process().Err();
}

// Peers that stall in the middle of a frame used to hold every thread of
// serve until their time-out. Now they hold a buffer, not a thread: with one
// thread, a new client is answered while the stalled peer is still
// connected, and serve adds no thread for it.
TEST_F(ToolTest, ServeStalledPeerHoldsNoThread) {
    ServeProcess serve("tcp",
                       {"--threads", "1", "--max-threads", "2", "--timeout", "120s", "--deadline", "120s"});
    ASSERT_TRUE(serve.Ready());
    const int stalled = ConnectRawTcp(std::stoi(serve.Port()));
    ASSERT_GE(stalled, 0);
    const char part[] = {64, 0, 0, 0, 'p', 'a', 'r', 't'};
    ASSERT_EQ(static_cast<ssize_t>(sizeof part), send(stalled, part, sizeof part, 0));
    const ToolRun next = RunTool({"send", "--port", serve.Port(), "--timeout", "60s", "next"});
    EXPECT_EQ(0, next.exit_code) << next.err;
    EXPECT_EQ("next\n", next.out);
    close(stalled);
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    EXPECT_EQ(std::string::npos, serve.Process().Out().find("held")) << serve.Process().Out();
}

// Sending where nothing listens must fail with the status named, on one line.
TEST_F(ToolTest, SendToNothingNamesTheStatus) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length));
    const ToolRun run = RunTool({"send", "--port", std::to_string(ntohs(address.sin_port)), "hello"});
    close(probe);
    EXPECT_EQ(1, run.exit_code);
    // The tool's line alone: the library's record of the same failure would
    // tell it twice (and for IPX under another status).
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(1u, lines.size()) << run.err;
    EXPECT_EQ(0u, lines[0].rfind("r7net: connect to 127.0.0.1 port ", 0)) << run.err;
    // The status names what failed, the system's words say why.
    EXPECT_NE(std::string::npos, lines[0].find("E_ZEL_CONNECT_FAILED (0x80043705): Connection refused"))
        << run.err;

    const ToolRun ipx = RunTool({"send", "--protocol", "ipx", "--port", "61234", "hello"});
    EXPECT_EQ(1, ipx.exit_code);
    const std::vector<std::string> ipx_lines = Lines(ipx.err);
    ASSERT_EQ(1u, ipx_lines.size()) << ipx.err;
    EXPECT_EQ(0u, ipx_lines[0].rfind("r7net: connect to 00000001000000000001 port 61234 failed: "
                                     "E_ZEL_SERVER_UNREACHABLE (0x8004428F)",
                                     0))
        << ipx.err;
}

// A payload must come from standard input when the words say "-" or there
// are none, as it does for users of nc and socat; bytes no shell word can
// hold (a NUL, a line end) must survive.
TEST_F(ToolTest, SendReadsThePayloadFromStandardInput) {
    ServeProcess serve("tcp");
    ASSERT_TRUE(serve.Ready());
    const std::string piped("line one\n\0two", 13);
    const struct {
        std::vector<std::string> words;
        std::string reply;
    } cases[] = {{{}, HexOfText(piped)},
                 {{"-"}, HexOfText(piped)},
                 {{"before", "-"}, HexOfText("before " + piped)},
                 {{"--collection", "a", "-"}, HexOfText("a") + "\n" + HexOfText(piped)}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"send", "--port", serve.Port(), "--hex"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ToolRun run = RunTool(args, seconds(60), ToolInput{{}, piped});
        EXPECT_EQ(0, run.exit_code) << run.err;
        EXPECT_EQ(c.reply + "\n", run.out) << args.back();
    }
}

// A setting the library cannot use must be reported once and ignored, never
// taken silently or half used.
TEST_F(ToolTest, UnusableSettingsAreReportedOnceAndIgnored) {
    const struct {
        std::string setting;
        std::vector<std::string> args;
        std::string warning;
        std::string tool_line;
    } cases[] = {
        {"R7NET_LOG=bogus",
         {"send", "--port", "1", "x"},
         "R7NET_LOG=\"bogus\": \"bogus\" is no level",
         "port 1 failed"},
        {"R7NET_IPX_ADDRESS=xyz",
         {"send", "--protocol", "ipx", "--port", "61235", "x"},
         "R7NET_IPX_ADDRESS=\"xyz\" is not 20 hex digits",
         "connect to 00000001000000000001 port 61235"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args, seconds(60), ToolInput{{c.setting, "R7NET_LOG_FILE="}, ""});
        size_t warnings = 0;
        for (const std::string& line : Lines(run.err))
            if (line.find("Settings/Warning") != std::string::npos &&
                line.find(c.warning) != std::string::npos)
                ++warnings;
        EXPECT_EQ(1u, warnings) << c.setting << "\n" << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.tool_line)) << c.setting << "\n" << run.err;
    }
}

// A registry store that cannot be read must stop serve and send, with the
// fault named on the tool's line (a server in the clear, on every address,
// instead of what the file asked for is the fault this stops), and
// `r7net settings` must list each problem of a readable one and exit 1.
TEST_F(ToolTest, UnusableStoreStopsServeAndSendAndSettingsListsEveryProblem) {
    const std::string dir = std::string(std::getenv("R7NET_TEST_BINARY_DIR"));
    const std::string bad_store = dir + "/tool-test-bad.reg";
    const std::string odd_store = dir + "/tool-test-odd.reg";
    std::ofstream(bad_store) << "garbage\n[unterminated\n";
    std::ofstream(odd_store)
        << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelServer]\n"
           "\"IdleTimout\"=dword:0000000a\n\"ReceiveTimeout\"=\"5\"\n\"MaxConnections\"=dword:00000010\n";
    const std::string fault = bad_store + ":1: expected the header";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"send", "--port", "1", "x"},
                                                 std::vector<std::string>{"serve", "--port", "0"}}) {
        const ToolRun run = RunTool(args, seconds(60), ToolInput{{"R7NET_REGISTRY=" + bad_store}, ""});
        EXPECT_EQ(1, run.exit_code) << args[0];
        EXPECT_NE(std::string::npos, run.err.find("E_ZEL_BAD_SETTINGS (0x80043723): " + fault)) << run.err;
        EXPECT_EQ(std::string::npos, run.out.find("serving")) << run.out;
    }
    const ToolRun bad = RunTool({"settings", "--check", bad_store});
    EXPECT_EQ(1, bad.exit_code);
    EXPECT_EQ(1u, Lines(bad.err).size()) << bad.err;
    EXPECT_NE(std::string::npos, bad.err.find(fault)) << bad.err;

    const ToolRun odd = RunTool({"settings", "--check", odd_store});
    EXPECT_EQ(1, odd.exit_code);
    EXPECT_EQ((std::vector<std::string>{
                  odd_store + ":4: \"ReceiveTimeout\" is not a dword",
                  odd_store + ":3: \"IdleTimout\": no such setting; did you mean \"IdleTimeout\"?"}),
              [&] {
                  std::vector<std::string> lines;
                  for (const std::string& line : Lines(odd.err))
                      lines.push_back(line.substr(line.find(' ') + 1));
                  return lines;
              }())
        << odd.err;
    EXPECT_NE(std::string::npos, odd.out.find(" 16  (" + odd_store + ":5; dword)")) << odd.out;
    EXPECT_NE(std::string::npos, odd.out.find(" 0 (never idle)  (default; dword)")) << odd.out;

    const ToolRun json = RunTool({"settings", "--check", odd_store, "--json"});
    EXPECT_EQ(1, json.exit_code);
    EXPECT_NE(std::string::npos,
              json.out.find(
                  "{\"key\":\"OstrelServer\",\"name\":\"MaxConnections\",\"type\":\"dword\",\"value\":\"16\","
                  "\"origin\":\"" +
                  odd_store + ":5\",\"problem\":null}"))
        << json.out;
    std::remove(bad_store.c_str());
    std::remove(odd_store.c_str());
}

// A bench whose replies are all wrong must say why, and must not print
// latency figures that no reply earned.
TEST_F(ToolTest, BenchNamesTheFirstBadReply) {
    ShortReplyPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const ToolRun table = RunTool({"bench", "--host", "127.0.0.1", "--port", std::to_string(peer.Port()),
                                   "--connections", "1", "--requests", "3", "--size", "10"});
    EXPECT_EQ(1, table.exit_code);
    EXPECT_EQ("3", TableValue(table.out, "errors")) << table.out;
    EXPECT_EQ(std::string::npos, table.out.find("latency")) << table.out;
    EXPECT_NE(std::string::npos,
              table.out.find("first error: request 0 on connection 0: reply of 9 bytes, expected 10, "
                             "first difference at offset 9"))
        << table.out;

    const ToolRun json = RunTool({"bench", "--host", "127.0.0.1", "--port", std::to_string(peer.Port()),
                                  "--connections", "1", "--requests", "2", "--size", "10", "--json"});
    EXPECT_EQ(1, json.exit_code);
    EXPECT_NE(std::string::npos, json.out.find("\"latency_us\":null")) << json.out;
    EXPECT_NE(std::string::npos,
              json.out.find("\"first_error\":\"request 0 on connection 0: reply of 9 bytes"))
        << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"error\":\"2 requests of 2 failed\"")) << json.out;
}

// The JSON of a run must say what was measured: protocol, payload, the
// connections and threads on both sides, and the versions.
TEST_F(ToolTest, BenchJsonCarriesTheRunsShape) {
    const ToolRun run = RunTool({"bench", "--connections", "2", "--requests", "20", "--size", "100",
                                 "--collection-blocks", "2", "--threads", "3", "--json"});
    EXPECT_EQ(0, run.exit_code) << run.err;
    for (const char* field : {"\"protocol\":\"tcp\"", "\"payload_bytes\":100", "\"collection_blocks\":2",
                              "\"connections\":2", "\"server_threads\":3", "\"client_threads\":",
                              "\"version\":\"", "\"library_version\":\"", "\"latency_us\":{\"p50\":"})
        EXPECT_NE(std::string::npos, run.out.find(field)) << field << "\n" << run.out;
}

// --version must name both the tool and the library it runs on.
TEST_F(ToolTest, VersionNamesToolAndLibrary) {
    const ToolRun run = RunTool({"--version"});
    EXPECT_EQ(0, run.exit_code);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(1u, lines.size()) << run.out;
    EXPECT_EQ(0u, lines[0].rfind("r7net ", 0)) << run.out;
    EXPECT_NE(std::string::npos, lines[0].find(" (library ")) << run.out;
    EXPECT_EQ(std::string::npos, lines[0].find("unknown")) << run.out;
}

// Bench must verify every echo, against a separate serve process and
// against its own in-process server, and report as JSON or a table.
TEST_F(ToolTest, BenchCountsVerifiedRequests) {
    ServeProcess serve("tcp");
    ASSERT_TRUE(serve.Ready());
    const ToolRun remote = RunTool({"bench", "--host", "127.0.0.1", "--port", serve.Port(), "--connections",
                                    "3", "--requests", "200", "--size", "300", "--json"});
    EXPECT_EQ(0, remote.exit_code) << remote.err;
    EXPECT_NE(std::string::npos, remote.out.find("\"requests\":200")) << remote.out;
    EXPECT_NE(std::string::npos, remote.out.find("\"errors\":0")) << remote.out;
    // Without --host the port is the in-process server's, so a busy one is
    // an error with a hint, not a run against some other port.
    const ToolRun taken = RunTool({"bench", "--port", serve.Port(), "--requests", "10"});
    EXPECT_EQ(1, taken.exit_code) << taken.out;
    EXPECT_NE(std::string::npos, taken.err.find("add --host")) << taken.err;
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60)));

    // One connection: with one datagram in flight at a time none can
    // overflow the small socket buffers, so every loss is a fault.
    const ToolRun local = RunTool({"bench", "--protocol", "udp", "--connections", "1", "--requests", "100",
                                   "--collection-blocks", "3", "--size", "100"});
    EXPECT_EQ(0, local.exit_code) << local.err;
    EXPECT_NE(std::string::npos, local.out.find("latency p99")) << local.out;
    EXPECT_EQ("0", TableValue(local.out, "errors")) << local.out;
}

// Bad input must give exit code 2 and one line naming the problem, never a
// run with a wrong value.
TEST_F(ToolTest, BadOptionsExitWithTwoAndOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"serve", "--port", "x"},
        {"serve", "--threads", "0"},
        {"send", "--bogus", "a"},
        {"send", "-", "-"},
        {"send", "--protocol", "ipx", "--host", "127.0.0.1", "a"},
        {"send", "--protocol", "netbios", "--host", "server", "a"},
        {"bench", "--protocol", "ipx", "--host", "0001", "--port", "5"},
        {"send", "--protocol", "carrier-pigeon", "a"},
        {"send", "--protocol", "0", "a"},
        {"send", "--protocol", "6", "a"},
        {"serve", "--protocol", "9"},
        {"bench", "--protocol", "-1"},
        {"bench", "--seconds", "1s", "--requests", "5"},
        {"bench", "--protocol", "udp", "--size", "9000"},
        {"demo", "extra"},
        {"frobnicate"},
        {}};
    for (const auto& args : cases) {
        const ToolRun run = RunTool(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(2, run.exit_code) << shown;
        EXPECT_EQ(1u, Lines(run.err).size()) << shown << ": " << run.err;
        EXPECT_EQ(0u, run.err.rfind("r7net: ", 0)) << shown << ": " << run.err;
    }
}

// Help must be reachable for the tool and for each command.
TEST_F(ToolTest, HelpPrintsUsage) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"serve", "--help"}, {"send", "--help"}, {"bench", "--help"}, {"demo", "--help"}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(0, run.exit_code) << args[0];
        EXPECT_EQ(0u, run.out.rfind("usage: r7net", 0)) << run.out;
    }
}

// The demo is what a user runs first: it must pass on all four protocols.
TEST_F(ToolTest, DemoPassesForEveryProtocol) {
    const ToolRun run = RunTool({"demo"}, seconds(120));
    EXPECT_EQ(0, run.exit_code) << run.err;
    // Its table and nothing else: records are for -v.
    EXPECT_EQ("", run.err);
    for (const char* protocol : {"tcp ", "udp ", "ipx ", "netbios "})
        EXPECT_NE(std::string::npos, run.out.find(protocol)) << protocol << "\n" << run.out;
}

// Every duration takes a unit; a bare number keeps the unit the option had
// before, with a warning, and a value it cannot read is refused.
TEST_F(ToolTest, DurationsTakeUnitsAndABareNumberWarns) {
    ServeProcess serve("tcp", {"--timeout", "2s"});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
    const struct {
        const char* timeout;
        int exit_code;
        const char* said;  // on standard error; "" for nothing at all
    } cases[] = {
        {"1500ms", 0, ""},
        {"2s", 0, ""},
        {"0.5m", 0, ""},
        {"5000", 0, "r7net: warning: --timeout 5000 has no unit; read as 5000ms"},
        {"5x", 2, "bad value '5x' for --timeout (a duration from 1ms to 1h with its unit"},
        {"2h", 2, "bad value '2h' for --timeout"},
        {"-1s", 2, "bad value '-1s'"},
        {"0", 2, "a duration from 1ms"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool({"send", "--port", serve.Port(), "--timeout", c.timeout, "x"});
        EXPECT_EQ(c.exit_code, run.exit_code) << c.timeout << ": " << run.err;
        if (*c.said == '\0')
            EXPECT_EQ("", run.err) << c.timeout;
        else
            EXPECT_NE(std::string::npos, run.err.find(c.said)) << c.timeout << ": " << run.err;
    }
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    // serve's own durations were seconds: a bare one still is.
    ServeProcess bare("tcp", {"--timeout", "3", "--stats", "0"});
    ASSERT_TRUE(bare.Ready()) << bare.Process().Err();
    bare.Process().Signal(SIGTERM);
    EXPECT_EQ(0, bare.Process().Wait(seconds(60)));
    EXPECT_NE(std::string::npos, bare.Process().Err().find("--timeout 3 has no unit; read as 3s"))
        << bare.Process().Err();
}

// Under --json a script reads standard output only: every failure must
// come as an object with an error field, a usage error as much as a run
// that cannot connect.
TEST_F(ToolTest, BenchJsonGivesAnErrorObjectOnEveryFailure) {
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* error;
    } cases[] = {
        {{"bench", "--host", "127.0.0.1", "--port", "1", "--requests", "1", "--json"},
         1,
         "{\"error\":\"bench connection 0 to 127.0.0.1 port 1 failed: E_ZEL_CONNECT_FAILED (0x80043705): "
         "Connection refused\",\"exit_code\":1}"},
        {{"bench", "--json", "--protocol", "7"}, 2, "{\"error\":\"bad protocol number 7: "},
        {{"bench", "--json", "--bogus"}, 2, "{\"error\":\"unknown option '--bogus'\",\"exit_code\":2}"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(c.exit_code, run.exit_code) << c.args.back() << ": " << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(1u, lines.size()) << run.out;
        EXPECT_EQ(0u, lines[0].rfind(c.error, 0)) << run.out;
    }
}

// A limit must say what to pass instead, not only what was wrong.
TEST_F(ToolTest, LimitMessagesSayWhatToPassInstead) {
    const struct {
        std::vector<std::string> args;
        const char* hint;
    } cases[] = {
        {{"bench", "--connections", "200"}, "pass --threads 4, or --connections 128 or fewer"},
        {{"bench", "--connections", "65", "--threads", "1"},
         "pass --threads 2, or --connections 64 or fewer"},
        {{"bench", "--protocol", "udp", "--size", "9000"}, "pass --size 8188 or less"},
        {{"bench", "--protocol", "udp", "--size", "100", "--collection-blocks", "100"},
         "pass --size 76 or less"},
        {{"send", "--protocol", "9", "x"}, "pass 1 (tcp), 2 (ipx), 3 (netbios), 4 or 5 (udp), or the name"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(2, run.exit_code) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.hint)) << run.err;
    }
}

// A connection the server closed itself (idle here) leaves the echo host's
// count of live connections, so that the next one, whatever memory it
// takes, is counted as the new connection it is.
TEST_F(ToolTest, ServeCountsEachConnectionAfterIdleCloses) {
    ServeProcess serve("tcp", {"--threads", "1", "--idle", "1s"});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        const int fd = ConnectAndEchoOnce(std::stoi(serve.Port()));
        ASSERT_GE(fd, 0);
        char byte;
        EXPECT_EQ(0, recv(fd, &byte, 1, 0)) << "not closed as idle";
        close(fd);
    }
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    EXPECT_NE(std::string::npos,
              serve.Process().Out().find("r7net: stopped; served 3 connections, 3 messages"))
        << serve.Process().Out();
}

// A service manager sends SIGHUP and operators SIGUSR1: neither may kill
// serve; SIGUSR1 prints the statistics, SIGHUP says it has nothing to
// reload, and SIGTERM still stops it with its summary.
TEST_F(ToolTest, ServeAnswersUsr1AndHupAndGoesOnServing) {
    ServeProcess serve("tcp", {"--threads", "1"});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
    EXPECT_EQ(0, RunTool({"send", "--port", serve.Port(), "one"}).exit_code);
    serve.Process().Signal(SIGUSR1);
    // The totals so far: the echo counts a message after its reply, so the
    // one just answered may not be in them yet.
    EXPECT_TRUE(serve.Process().WaitForOutput("r7net: so far served ", seconds(30))) << serve.Process().Out();
    EXPECT_NE(std::string::npos, serve.Process().Out().find("r7net: thread 0: ")) << serve.Process().Out();
    serve.Process().Signal(SIGHUP);
    EXPECT_TRUE(serve.Process().WaitForOutput("r7net: SIGHUP: serve has nothing to reload", seconds(30)))
        << serve.Process().Out();
    EXPECT_EQ(0, RunTool({"send", "--port", serve.Port(), "two"}).exit_code);
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    EXPECT_NE(std::string::npos,
              serve.Process().Out().find("r7net: stopped; served 2 connections, 2 messages"))
        << serve.Process().Out();
}

// The answer to one HTTP request on a loopback port: status line and body.
std::string HttpGet(int port, const std::string& request) {
    const int fd = ConnectRawTcp(port);
    if (fd < 0) return "no connection";
    timeval wait = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    close(fd);
    return answer;
}

// serve --metrics must answer a scraper on its own port with the counters
// of what it served, refuse other paths and methods, and name an address
// it cannot use.
TEST_F(ToolTest, ServeMetricsAnswersOverHttp) {
    ServeProcess serve("tcp", {"--metrics", "127.0.0.1:0"});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
    ASSERT_TRUE(serve.Process().WaitForOutput("/metrics\n", seconds(30))) << serve.Process().Out();
    const std::string out = serve.Process().Out();
    const size_t at = out.find("r7net: metrics on http://127.0.0.1:");
    ASSERT_NE(std::string::npos, at) << out;
    const int metrics_port = std::stoi(out.substr(at + std::strlen("r7net: metrics on http://127.0.0.1:")));
    const ToolRun bench = RunTool(
        {"bench", "--host", "127.0.0.1", "--port", serve.Port(), "--connections", "2", "--requests", "40"});
    EXPECT_EQ(0, bench.exit_code) << bench.err;

    // The last request is counted once its dispatch has returned, which may
    // be just after bench read the reply.
    std::string page;
    uint64_t requests = 0;
    EXPECT_TRUE(WaitFor([&] {
        page = HttpGet(metrics_port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        requests = 0;
        for (const std::string& line : Lines(page))
            if (line.rfind("r7net_thread_requests_total{", 0) == 0)
                requests += std::stoull(line.substr(line.rfind(' ')));
        return requests == 40;
    })) << requests
        << " requests in\n"
        << page;
    EXPECT_EQ(0u, page.rfind("HTTP/1.1 200 OK\r\n", 0)) << page;
    EXPECT_NE(std::string::npos, page.find("Content-Type: text/plain; version=0.0.4")) << page;
    const struct {
        const char* request;
        const char* status;
    } refused[] = {{"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
                   {"POST /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 "},
                   {"nonsense\r\n\r\n", "HTTP/1.1 400 "}};
    for (const auto& r : refused)
        EXPECT_EQ(0u, HttpGet(metrics_port, r.request).rfind(r.status, 0)) << r.request;

    // The port it already holds is in use for a second serve.
    const ToolRun taken = RunTool({"serve", "--port", "0", "--metrics", std::to_string(metrics_port)});
    EXPECT_EQ(1, taken.exit_code);
    EXPECT_NE(std::string::npos, taken.err.find("cannot serve metrics on " + std::to_string(metrics_port) +
                                                ": Address already in use"))
        << taken.err;
    const ToolRun bad = RunTool({"serve", "--port", "0", "--metrics", "somewhere:80"});
    EXPECT_EQ(2, bad.exit_code);
    EXPECT_NE(std::string::npos, bad.err.find("pass ADDRESS:PORT")) << bad.err;
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
}

// The metrics port of a serve started with --metrics 127.0.0.1:0, or 0.
int MetricsPort(ServeProcess& serve) {
    if (!serve.Process().WaitForOutput("/metrics\n", seconds(30))) return 0;
    const std::string out = serve.Process().Out();
    const std::string prefix = "r7net: metrics on http://127.0.0.1:";
    const size_t at = out.find(prefix);
    return at == std::string::npos ? 0 : std::stoi(out.substr(at + prefix.size()));
}

// A client trickling its request a byte every two seconds must not hold the
// metrics listener: scrapes beside it are answered, and it is closed once
// its time for the whole request is up (not reset by each byte). More
// silent clients than the listener takes at once delay a scrape only until
// theirs is up.
TEST_F(ToolTest, ServeMetricsAreAnsweredBesideTricklingAndSilentClients) {
    ServeProcess serve("tcp", {"--metrics", "127.0.0.1:0"});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
    const int metrics_port = MetricsPort(serve);
    ASSERT_NE(0, metrics_port) << serve.Process().Out();

    const int trickler = ConnectRawTcp(metrics_port);
    ASSERT_GE(trickler, 0);
    std::atomic<bool> closed{false};
    // At most 60 bytes (two minutes): the server closes it long before.
    std::thread trickle([&] {
        const std::string request =
            "GET /metrics HTTP/1.1\r\nHost: a-long-host-name-that-takes-a-while\r\n\r\n";
        for (size_t i = 0; i < 60 && i < request.size(); ++i) {
            if (send(trickler, &request[i], 1, MSG_NOSIGNAL) != 1) break;
            pollfd readable = {trickler, POLLIN, 0};
            if (poll(&readable, 1, 2000) > 0) {
                char byte;
                if (recv(trickler, &byte, 1, MSG_DONTWAIT) <= 0) break;
            }
        }
        closed = true;
    });
    for (int scrape = 0; scrape < 3; ++scrape)
        EXPECT_EQ(0u, HttpGet(metrics_port, "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0))
            << "scrape " << scrape << " beside a trickling client";
    EXPECT_TRUE(WaitFor([&] { return closed.load(); }, seconds(60)))
        << "the trickling client was never closed";
    trickle.join();
    close(trickler);

    std::vector<int> silent;
    for (int i = 0; i < 100; ++i) silent.push_back(ConnectRawTcp(metrics_port));
    EXPECT_EQ(0u, HttpGet(metrics_port, "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0))
        << "a scrape behind 100 silent clients";
    for (int fd : silent)
        if (fd >= 0) close(fd);
    serve.Process().Signal(SIGTERM);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
}

// The resident memory of a process in KiB, or 0.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Datagrams to a loopback port, each from an address of its own in
// 127.first.0.0/16 and on: how many were echoed.
uint64_t EchoFromManySenders(int port, uint32_t first, uint32_t senders) {
    uint64_t echoed = 0;
    for (uint32_t i = 0; i < senders; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | ((first << 16) + i));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char frame[] = "x";
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            sendto(fd, frame, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1) {
            pollfd readable = {fd, POLLIN, 0};
            if (poll(&readable, 1, 5000) > 0 && recv(fd, frame, sizeof frame, 0) == 1) ++echoed;
        }
        if (fd >= 0) close(fd);
    }
    return echoed;
}

// A datagram echo host that kept every sender it ever heard from grew by
// about 100 bytes a sender for good (50 MB for half a million): what it
// keeps must stay the same size however many send, and still count them.
TEST_F(ToolTest, ServeUdpKeepsTheSameMemoryWhateverTheNumberOfSenders) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory and shadow it: resident memory says nothing here";
#endif
    ServeProcess serve("udp");
    ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
    const int port = std::stoi(serve.Port());
    constexpr uint32_t kWarmUp = 5000, kThreads = 4, kPerThread = 40000;
    const uint64_t warm = EchoFromManySenders(port, 1, kWarmUp);
    ASSERT_GT(warm, kWarmUp / 2) << "loopback dropped most datagrams";
    const long before = ResidentKiB(serve.Process().Pid());
    std::atomic<uint64_t> echoed{warm};
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] { echoed += EchoFromManySenders(port, 2 + t, kPerThread); });
    for (std::thread& sender : senders) sender.join();
    const long after = ResidentKiB(serve.Process().Pid());
    ASSERT_GT(before, 0);
    // 160,000 senders kept would cost 16 MB.
    EXPECT_LT(after - before, 6 * 1024)
        << before << " KiB before, " << after << " KiB after " << echoed << " senders";
    serve.Process().Signal(SIGTERM);
    ASSERT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    const std::string out = serve.Process().Out();
    const std::string prefix = "r7net: stopped; served ";
    const size_t at = out.find(prefix);
    ASSERT_NE(std::string::npos, at) << out;
    const uint64_t counted = std::stoull(out.substr(at + prefix.size()));
    // Each sender sent once: a few may share a fingerprint, none counts twice.
    EXPECT_LE(counted, echoed.load()) << out;
    EXPECT_GT(counted, echoed.load() * 99 / 100) << out;
}

// The long options a text names ("--port", "--max-threads"). Of fenced
// code only the r7net command lines count (the others show other programs'
// options).
std::set<std::string> OptionsNamed(const std::string& text) {
    std::set<std::string> named;
    bool fenced = false;
    for (const std::string& line : Lines(text)) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced && line.rfind("r7net ", 0) != 0 && line.rfind(" ", 0) != 0) continue;
        for (size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
            if (at + 2 >= line.size() || !std::islower(static_cast<unsigned char>(line[at + 2]))) continue;
            size_t end = at + 2;
            while (end < line.size() &&
                   (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-'))
                ++end;
            if (end > at + 2) named.insert(line.substr(at, end - at));
            at = end - 2;
        }
    }
    return named;
}

// The lines from the one that starts with `open` up to the next that starts
// with one of `ends`.
std::string Section(const std::string& text, const std::string& open, const std::vector<std::string>& ends) {
    std::string section;
    bool inside = false;
    for (const std::string& line : Lines(text)) {
        if (inside)
            for (const std::string& end : ends)
                if (line.rfind(end, 0) == 0) return section;
        if (line == open) inside = true;
        if (inside) section += line + "\n";
    }
    return section;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The man page, docs/tool.md and --help must name the same options for each
// command: one that learns an option and leaves a page behind is caught.
TEST_F(ToolTest, HelpManPageAndGuideNameTheSameOptions) {
    const char* source_dir = std::getenv("R7NET_SOURCE_DIR");
    ASSERT_NE(nullptr, source_dir);
    const std::string guide = FileText(std::string(source_dir) + "/docs/tool.md");
    std::string man = FileText(std::string(std::getenv("R7NET_TEST_BINARY_DIR")) + "/tools/man/r7net.1");
    for (size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at)) man.erase(at, 1);
    ASSERT_FALSE(guide.empty());
    ASSERT_FALSE(man.empty());
    for (const std::string command : {"serve", "send", "bench", "demo", "settings"}) {
        const std::set<std::string> in_help = OptionsNamed(RunTool({command, "--help"}).out);
        EXPECT_EQ(in_help, OptionsNamed(Section(man, ".SS " + command, {".SS", ".SH"})))
            << command << " in r7net.1";
        EXPECT_EQ(in_help, OptionsNamed(Section(guide, "## " + command, {"## "})))
            << command << " in tool.md";
    }
}

// The capacity of serve was once stated three ways (4,096 and 8,192
// connections, 64 and 128 threads): the one statement must read the same in
// --help, the man page, the unit, docs/tool.md and docs/security.md.
TEST_F(ToolTest, CapacityIsStatedTheSameEverywhere) {
    const char* source_dir = std::getenv("R7NET_SOURCE_DIR");
    ASSERT_NE(nullptr, source_dir);
    const std::string source(source_dir);
    // Words only: line breaks, comment marks and the man page's escapes go.
    const auto words = [](std::string text) {
        for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at))
            text.erase(at, 1);
        std::string flat;
        bool blank = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const bool comment_mark = c == '#' && (i == 0 || text[i - 1] == '\n');
            if (std::isspace(static_cast<unsigned char>(c)) || comment_mark) {
                blank = true;
                continue;
            }
            if (blank && !flat.empty()) flat += ' ';
            blank = false;
            flat += c;
        }
        return flat;
    };
    const std::string statement = words(
        "Capacity: at most 8 network threads of 1,024 connections each, 8,192 connections in all; at most "
        "512 "
        "of "
        "them from one peer address; a TLS handshake must end within 5 s and a message within 30 s of its "
        "first "
        "byte; a connection idle for 30 s is closed.");
    const struct {
        const char* where;
        std::string text;
    } places[] = {
        {"serve --help", RunTool({"serve", "--help"}).out},
        {"r7net.1", FileText(std::string(std::getenv("R7NET_TEST_BINARY_DIR")) + "/tools/man/r7net.1")},
        {"r7net.service", FileText(source + "/tools/systemd/r7net.service")},
        {"tool.md", FileText(source + "/docs/tool.md")},
        {"security.md", FileText(source + "/docs/security.md")},
    };
    for (const auto& place : places) {
        ASSERT_FALSE(place.text.empty()) << place.where;
        EXPECT_NE(std::string::npos, words(place.text).find(statement)) << place.where;
    }
}
