// The exposition text of a server's thread statistics: what it counts, and
// that Prometheus's own checker accepts it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "RawTcpPeer.h"
#include "ServerTestSupport.h"
#include "ZELNetAccess.h"
#include "ZELNetMetrics.h"
#include "ZELNetServerFigures.h"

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

ZELNetServerFigures Figures(ZELNetServer& server) {
    ZELNetServerFigures figures;
    EXPECT_EQ(ZELNetGetServerFigures(&server, figures), 0);
    return figures;
}

// A frame of the wire format: its 32-bit little-endian length, then the bytes.
std::string Frame(const std::string& payload) {
    const uint32_t length = static_cast<uint32_t>(payload.size() + 4);
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    return frame + payload;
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

TEST_F(MetricsTest, ServerFiguresCountRequestsMemoryAndRefusals) {
    // Catches a duration histogram that misses requests or whose buckets do
    // not add up, memory figures that do not follow the budget and what
    // slow readers hold, and access refusals missing from the text.
    ZELNetServerLimits limits;
    limits.memory_budget = 64u << 20;
    ServerHandle server = StartServer(dispatcher_, ZEL_PROTOCOL_TCP, 2, port_, nullptr, nullptr, &limits);
    ASSERT_TRUE(server);
    constexpr uint64_t kRequests = 40;
    {
        ClientHandle client = ConnectClient(ZEL_PROTOCOL_TCP, port_);
        ASSERT_TRUE(client);
        for (uint64_t i = 0; i < kRequests; ++i) ASSERT_TRUE(Echoes(*client, "timed"));
    }
    ZELNetServerFigures figures;
    EXPECT_TRUE(WaitFor([&] {
        figures = Figures(*server);
        return figures.request_duration_buckets[kZELNetDurationBounds] == kRequests;
    })) << figures.request_duration_buckets[kZELNetDurationBounds];
    for (int i = 0; i < kZELNetDurationBounds; ++i)
        EXPECT_LE(figures.request_duration_buckets[i], figures.request_duration_buckets[i + 1]) << i;
    EXPECT_EQ(figures.memory_limit, limits.memory_budget);

    // A reply far larger than the socket buffers waits for its reader.
    RawTcpPeer slow(port_);
    ASSERT_TRUE(slow.Ok());
    const std::string payload(8u << 20, 'q');
    ASSERT_TRUE(slow.Send(Frame(payload)));
    EXPECT_TRUE(WaitFor([&] { return Figures(*server).queued_reply_bytes > 0; }));
    figures = Figures(*server);
    EXPECT_GE(figures.memory_in_use, figures.queued_reply_bytes);
    EXPECT_EQ(slow.Receive(payload.size() + 4), Frame(payload));
    EXPECT_TRUE(WaitFor([&] {
        figures = Figures(*server);
        return figures.queued_reply_bytes == 0 && figures.memory_in_use == 0;
    })) << figures.queued_reply_bytes
        << " queued, " << figures.memory_in_use << " in use";
    slow.Close();
    EXPECT_EQ(server->stop(), 0);

    // Refusals by rule, and the whole text as a scraper reads it.
    ZELNetAccessSettings only_elsewhere;
    only_elsewhere.allowed_peers = "192.0.2.0/24";
    ZELNetSetAccessSettings(server.get(), only_elsewhere);
    ASSERT_EQ(server->start(), 0);
    {
        RawTcpPeer refused(port_);
        ASSERT_TRUE(refused.Ok());
        EXPECT_TRUE(refused.SeesServerClose());
    }
    std::string text;
    EXPECT_TRUE(WaitFor([&] {
        text = Metrics(server.get());
        return text.find("r7net_access_refusals_total{rule=\"allowed_peers\"} 1\n") != std::string::npos;
    })) << text;
    EXPECT_NE(text.find("r7net_request_duration_seconds_count " + std::to_string(kRequests + 1) + "\n"),
              std::string::npos)
        << "the counts outlive a restart\n"
        << text;
    EXPECT_NE(text.find("r7net_memory_budget_bytes " + std::to_string(limits.memory_budget) + "\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(server->stop(), 0);
    const std::string problems = PromtoolProblems(text);
    if (problems == "skip") GTEST_SKIP() << "promtool is not installed (scripts/deps.sh installs prometheus)";
    EXPECT_EQ(problems, "") << text;
}

TEST_F(MetricsTest, ServerWithoutThreadsAndNoServer) {
    // Catches a crash on a null server or on a server that has no threads
    // to copy, and text a scraper cannot read in that case.
    EXPECT_EQ(ZELNetWriteMetrics(nullptr, *std::make_unique<std::string>()), E_POINTER);
    ZELNetServerFigures figures;
    EXPECT_EQ(ZELNetGetServerFigures(nullptr, figures), E_POINTER);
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
