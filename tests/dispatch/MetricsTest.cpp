// The exposition text of a server's thread statistics: what it counts, and
// that Prometheus's own checker accepts it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerTestSupport.h"
#include "ZELNetMetrics.h"

namespace r7test {
namespace {

// The sum of a family's samples over all their labels.
uint64_t Sum(const std::string& text, const std::string& family) {
    std::istringstream lines(text);
    std::string line;
    uint64_t sum = 0;
    while (std::getline(lines, line))
        if (line.rfind(family + "{", 0) == 0) sum += std::stoull(line.substr(line.rfind(' ') + 1));
    return sum;
}

std::string Metrics(ZELNetServer* server) {
    std::string text;
    EXPECT_EQ(ZELNetWriteMetrics(server, text), 0);
    return text;
}

// What `promtool check metrics` says about the text; empty when it is happy.
// Skips the test when the checker is not installed.
std::string PromtoolProblems(const std::string& text) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) return "skip";
    char path[] = "/tmp/r7net-metrics-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "no temporary file";
    std::ofstream(path) << text;
    const std::string command = std::string("promtool check metrics < ") + path + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[512];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    close(fd);
    std::remove(path);
    return status == 0 ? std::string() : "promtool: " + output;
}

class MetricsTest : public ServerTest {
protected:
    EchoDispatcher dispatcher_;
    int port_ = 0;
};

TEST_F(MetricsTest, CountsWhatTheThreadsServedAndPassesPromtool) {
    // Catches a counter that misses requests or bytes of either protocol,
    // labels that promtool refuses, or counters lost when the thread library
    // copies the records out.
    struct Case {
        int protocol, threads, clients;
        size_t payload_bytes, framing_bytes;
    };
    const Case cases[] = {{ZEL_PROTOCOL_TCP, 2, 4, 100, 4}, {ZEL_PROTOCOL_UDP, 1, 1, 50, 0}};
    constexpr int kRounds = 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        ServerHandle server = StartServer(dispatcher_, c.protocol, c.threads, port_);
        ASSERT_TRUE(server);
        std::vector<ClientHandle> clients;
        for (int i = 0; i < c.clients; ++i) clients.push_back(ConnectClient(c.protocol, port_));
        // Scraped while the clients are busy, as a monitor would.
        std::vector<std::thread> load;
        std::atomic<int> failures{0};
        for (ClientHandle& client : clients)
            load.emplace_back([&client, &c, &failures] {
                for (int round = 0; round < kRounds; ++round)
                    if (!client || !Echoes(*client, std::string(c.payload_bytes, 'm'))) ++failures;
            });
        std::string under_load = Metrics(server.get());
        for (std::thread& t : load) t.join();
        ASSERT_EQ(failures.load(), 0);
        EXPECT_EQ(PromtoolProblems(under_load), "") << under_load;

        const uint64_t requests = static_cast<uint64_t>(c.clients) * kRounds;
        const uint64_t bytes = requests * (c.payload_bytes + c.framing_bytes);
        // A thread counts a request once its Dispatch has returned, which
        // may be just after the client read the reply.
        std::string text;
        EXPECT_TRUE(WaitFor([&] {
            text = Metrics(server.get());
            return Sum(text, "r7net_thread_requests_total") == requests &&
                   Sum(text, "r7net_thread_sent_bytes_total") == bytes;
        })) << text;
        EXPECT_NE(text.find("r7net_threads " + std::to_string(c.threads) + "\n"), std::string::npos) << text;
        EXPECT_EQ(Sum(text, "r7net_thread_requests_total"), requests) << text;
        EXPECT_EQ(Sum(text, "r7net_thread_received_bytes_total"), bytes);
        EXPECT_EQ(Sum(text, "r7net_thread_sent_bytes_total"), bytes);
        EXPECT_EQ(Sum(text, "r7net_thread_state"), static_cast<uint64_t>(c.threads))
            << "one state per thread";
        if (!ZELIsDatagramProtocol(c.protocol)) {
            EXPECT_EQ(Sum(text, "r7net_thread_accepted_connections_total"), static_cast<uint64_t>(c.clients));
            EXPECT_EQ(Sum(text, "r7net_thread_connections"), static_cast<uint64_t>(c.clients));
        }
        const std::string problems = PromtoolProblems(text);
        if (!ZELIsDatagramProtocol(c.protocol)) {
            // A dispatch that finds the peer gone is no request.
            clients.clear();
            EXPECT_TRUE(WaitFor([&] {
                return Sum(Metrics(server.get()), "r7net_thread_dispatches_total") ==
                       requests + static_cast<uint64_t>(c.clients);
            })) << Metrics(server.get());
            EXPECT_EQ(Sum(Metrics(server.get()), "r7net_thread_requests_total"), requests);
        }
        clients.clear();
        EXPECT_EQ(server->stop(), 0);
        if (problems == "skip")
            GTEST_SKIP() << "promtool is not installed (scripts/deps.sh installs prometheus)";
        EXPECT_EQ(problems, "") << text;
    }
}

TEST_F(MetricsTest, CountsConnectionsTheDispatcherClosed) {
    // Catches a close by the dispatcher that the counters do not show.
    ServerHandle server = StartServer(dispatcher_, ZEL_PROTOCOL_TCP, 1, port_);
    ASSERT_TRUE(server);
    ClientHandle client = ConnectClient(ZEL_PROTOCOL_TCP, port_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(Echoes(*client, EchoDispatcher::kAnswerThenFail));
    EXPECT_TRUE(WaitFor([&] {
        return Metrics(server.get())
                   .find("r7net_thread_closed_connections_total{thread=\"0\",reason=\"dispatcher\"} 1\n") !=
               std::string::npos;
    })) << Metrics(server.get());
    client.reset();
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(MetricsTest, ServerWithoutThreadsAndNoServer) {
    // Catches a crash on a null server or on a server that has no threads
    // to copy, and text a scraper cannot read in that case.
    EXPECT_EQ(ZELNetWriteMetrics(nullptr, *std::make_unique<std::string>()), E_POINTER);
    ServerHandle server(ZELNetCreateServer(&dispatcher_, ZEL_PROTOCOL_TCP, PickPort(1), 1, nullptr));
    const std::string text = Metrics(server.get());
    EXPECT_NE(text.find("r7net_threads 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("thread=\""), std::string::npos) << text;
    const std::string problems = PromtoolProblems(text);
    if (problems == "skip") GTEST_SKIP() << "promtool is not installed (scripts/deps.sh installs prometheus)";
    EXPECT_EQ(problems, "") << text;
}

}  // namespace
}  // namespace r7test
