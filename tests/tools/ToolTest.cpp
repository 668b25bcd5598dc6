// The r7net binary run as a user runs it: separate processes over loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

// A serve process on a free port; the port is read from its "serving" line.
class ServeProcess {
public:
    explicit ServeProcess(const std::string& protocol) : process_({"serve", "--protocol", protocol, "--port", "0"}) {
        if (!process_.WaitForOutput(" threads\n", seconds(30))) return;
        // "r7net: serving tcp on port 40123 with 2 threads"
        std::istringstream line(process_.Out());
        std::string r7net, serving, name, on, port_word, port;
        line >> r7net >> serving >> name >> on >> port_word >> port;
        if (serving == "serving" && port_word == "port" && !port.empty() &&
            port.find_first_not_of("0123456789") == std::string::npos)
            port_ = port;
    }
    bool Ready() const { return !port_.empty(); }
    const std::string& Port() const { return port_; }
    ToolProcess& Process() { return process_; }

private:
    ToolProcess process_;
    std::string port_;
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

// The lines the tool itself wrote (the library's log records are not its).
std::vector<std::string> ToolLines(const std::string& text) {
    std::vector<std::string> own;
    for (const std::string& line : Lines(text))
        if (line.rfind("r7net: ", 0) == 0) own.push_back(line);
    return own;
}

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

// A stop must close connections that are still open, not only refuse new ones.
TEST_F(ToolTest, TermClosesOpenConnectionsAndThePort) {
    ServeProcess serve("tcp");
    ASSERT_TRUE(serve.Ready());
    const int fd = ConnectRawTcp(std::stoi(serve.Port()));
    ASSERT_GE(fd, 0);
    timeval wait = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // One echo first, so the host has surely taken the connection on.
    const char frame[] = {5, 0, 0, 0, 'x'};
    char echo[sizeof frame];
    ASSERT_EQ(static_cast<ssize_t>(sizeof frame), send(fd, frame, sizeof frame, 0));
    ASSERT_EQ(static_cast<ssize_t>(sizeof echo), recv(fd, echo, sizeof echo, MSG_WAITALL));
    serve.Process().Signal(SIGINT);
    EXPECT_EQ(0, serve.Process().Wait(seconds(60))) << serve.Process().Err();
    char byte;
    const ssize_t got = recv(fd, &byte, 1, 0);
    const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
    EXPECT_TRUE(closed) << "the host left the connection open (recv gave " << got << ")";
    close(fd);

    const ToolRun after = RunTool({"send", "--port", serve.Port(), "x"});
    EXPECT_EQ(1, after.exit_code);
    EXPECT_NE(std::string::npos, after.err.find("E_ZEL_CONNECT_FAILED (0x80043705)")) << after.err;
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
    // The library's own Error record may stand before it, as logging is set.
    const std::vector<std::string> own = ToolLines(run.err);
    ASSERT_EQ(1u, own.size()) << run.err;
    EXPECT_NE(std::string::npos, own[0].find("E_ZEL_CONNECT_FAILED (0x80043705)")) << run.err;
}

// Bench must verify every echo, against a separate serve process and
// against its own in-process server, and report as JSON or a table.
TEST_F(ToolTest, BenchCountsVerifiedRequests) {
    ServeProcess serve("tcp");
    ASSERT_TRUE(serve.Ready());
    const ToolRun remote = RunTool({"bench", "--host", "127.0.0.1", "--port", serve.Port(), "--connections", "3",
                                    "--requests", "200", "--size", "300", "--json"});
    EXPECT_EQ(0, remote.exit_code) << remote.err;
    EXPECT_NE(std::string::npos, remote.out.find("\"requests\":200")) << remote.out;
    EXPECT_NE(std::string::npos, remote.out.find("\"errors\":0")) << remote.out;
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
        {"serve", "--port", "x"},          {"serve", "--threads", "0"},
        {"send", "--bogus", "a"},          {"send"},
        {"send", "--protocol", "carrier-pigeon", "a"},
        {"bench", "--seconds", "1", "--requests", "5"},
        {"bench", "--protocol", "udp", "--size", "9000"},
        {"demo", "extra"},                 {"frobnicate"},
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
    for (const char* protocol : {"tcp ", "udp ", "ipx ", "netbios "})
        EXPECT_NE(std::string::npos, run.out.find(protocol)) << protocol << "\n" << run.out;
}
