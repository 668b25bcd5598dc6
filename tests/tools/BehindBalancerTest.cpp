// Servers behind a real HAProxy that sends PROXY version 2 headers and checks their health.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "AccessTestSupport.h"
#include "FreePort.h"
#include "Ipv6Support.h"
#include "Process.h"
#include "ServeProcess.h"
#include "Strings.h"
#include "TestSupport.h"
#include "ToolProcess.h"
#include "ZELNetAccess.h"

using namespace r7test;
using std::chrono::seconds;

namespace {

const char* const kHaproxyCandidates[] = {"/usr/sbin/haproxy", "/usr/bin/haproxy"};

std::string HaproxyPath() {
    for (const char* path : kHaproxyCandidates)
        if (access(path, X_OK) == 0) return path;
    return std::string();
}

// A directory of the test's own for the balancer's configuration and the
// servers' logs; removed with what is in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        char pattern[] = "/tmp/r7net-balancer-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~ScratchDirectory() {
        for (const std::string& file : files_) unlink(file.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    // A path in the directory, removed with it.
    std::string File(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// HAProxy on a loopback port in front of the given server ports: PROXY
// version 2 on every connection, a health check every 100 ms, a server
// taken out at its first failed check and a connection that fails sent
// to another server. With iIpv6 it listens on ::1 as well as 127.0.0.1
// and reaches the servers on ::1.
class Balancer {
public:
    Balancer(ScratchDirectory& scratch, const std::vector<int>& server_ports, bool iIpv6 = false)
        : port_(r7common::FindFreePort(false)) {
        const std::string config = scratch.File("haproxy.cfg");
        std::ofstream out(config);
        out << "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 60s\n  timeout server 60s\n"
            << "  retries 3\n  option redispatch\n"
            << "frontend front\n  bind 127.0.0.1:" << port_ << "\n";
        if (iIpv6) out << "  bind ::1:" << port_ << "\n";
        out << "  default_backend servers\n"
            << "backend servers\n  balance roundrobin\n";
        for (size_t i = 0; i < server_ports.size(); ++i)
            out << "  server s" << i << (iIpv6 ? " ::1:" : " 127.0.0.1:") << server_ports[i]
                << " send-proxy-v2 check inter 100ms fall 1 rise 1\n";
        out.close();
        process_.reset(new ToolProcess({"-db", "-f", config}, ToolInput(), HaproxyPath()));
    }
    int Port() const { return port_; }
    ToolProcess& Process() { return *process_; }

private:
    int port_;
    std::unique_ptr<ToolProcess> process_;
};

// A client bound to its own loopback address, as a peer on another host
// would be, that sends numbered frames through the balancer and counts one
// as acknowledged only when its echo has come back whole. A connection that
// fails is made again and the frame sent again, as the library's client
// retries.
class NumberedClient {
public:
    explicit NumberedClient(const std::string& source) : source_(source) {}
    ~NumberedClient() { closeConnection(); }
    NumberedClient(const NumberedClient&) = delete;
    NumberedClient& operator=(const NumberedClient&) = delete;

    // True once frame number `number` has been echoed; gives up after a
    // bounded number of new connections. An IPv6 client reaches the
    // balancer on ::1.
    bool Exchange(int port, int number) {
        const char* target = source_.find(':') != std::string::npos ? "::1" : "127.0.0.1";
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (socket_ == INVALID_SOCKET) socket_ = ConnectFrom(source_.c_str(), target, port);
            if (socket_ != INVALID_SOCKET && EchoOver(socket_, source_ + " #" + std::to_string(number))) {
                ++acknowledged_;
                return true;
            }
            closeConnection();
            ++reconnects_;
            KorBase::Sleep(50);
        }
        return false;
    }
    int Acknowledged() const { return acknowledged_; }
    int Reconnects() const { return reconnects_; }

private:
    static constexpr int kAttempts = 100;

    void closeConnection() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    std::string source_;
    SOCKET socket_ = INVALID_SOCKET;
    int acknowledged_ = 0;
    int reconnects_ = 0;
};

class BehindBalancerTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HaproxyPath().empty()) GTEST_SKIP() << "haproxy is not installed (scripts/deps.sh installs it)";
        if (ToolPath().empty() || access(ToolPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "the r7net binary is not built at " << ToolPath();
    }
};

// Echoes, and notes the peer text of each channel whose message it
// answered: what the host is told of the other end. (A health check's
// connection, which ends without a message, is not noted.)
class PeerNotingDispatcher : public EchoDispatcher {
public:
    int Dispatch(ZELChannel* iChannel) override {
        const std::string text = KorBase::WideCharToMultiByte(iChannel->getRemoteAddr(nullptr), false);
        const int result = EchoDispatcher::Dispatch(iChannel);
        if (result == 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            peers_.push_back(text.substr(text.find_first_not_of(' ')));
        }
        return result;
    }
    std::string Noted() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string all;
        for (const std::string& peer : peers_) all += peer + "\n";
        return all;
    }
    bool Saw(const std::string& address) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::string& peer : peers_)
            if (peer.compare(0, address.size() + 1, address + "-") == 0) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> peers_;
};

// A server that believed the balancer's address would tell its host every
// client is 127.0.0.1; one that logged the balancer's health checks as
// failures would fill the log with an Error every 100 ms.
TEST_F(BehindBalancerTest, HostSeesTheClientsOwnAddressAndChecksWriteNoErrors) {
    PeerNotingDispatcher dispatcher;
    ZELNetAccessSettings settings;
    settings.bind_address = "127.0.0.1";
    settings.proxy_protocol_from = "127.0.0.1";
    int port = 0, status = 0;
    ServerHandle server;
    for (int attempt = 0; attempt < 20 && !server; ++attempt) {
        port = PickPort(ZEL_PROTOCOL_TCP);
        server.reset(ZELNetCreateServer(&dispatcher, ZEL_PROTOCOL_TCP, port, 2, nullptr));
        ZELNetSetAccessSettings(server.get(), settings);
        status = server->start();
        if (status != 0) server.reset();
    }
    ASSERT_TRUE(server) << ZELNetStatusName(status);
    LogCapture log;
    {
        ScratchDirectory scratch;
        Balancer balancer(scratch, {port});
        NumberedClient client("127.0.0.5");
        EXPECT_TRUE(WaitFor([&] { return client.Exchange(balancer.Port(), 1); })) << balancer.Process().Err();
        // Noted once Dispatch returns, which is after the echo left.
        EXPECT_TRUE(WaitFor([&] { return dispatcher.Saw("127.0.0.5"); })) << dispatcher.Noted();
        EXPECT_FALSE(dispatcher.Saw("127.0.0.1"));
        // Some checks, each a connection with a LOCAL header that the
        // balancer closes at once.
        EXPECT_TRUE(WaitFor([&] { return log.Count("New connection created") >= 5; }));
        balancer.Process().Signal(SIGTERM);
        balancer.Process().Wait(seconds(30));
    }
    EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server) == 0; }));
    server->stop();
    EXPECT_EQ(log.Find("", "Error").size(), 0u);
}

// A balancer that reaches the server over IPv6: the server must take its
// headers from ::1, and tell the host each client in its own family, an
// IPv6 client of the balancer in brackets and an IPv4 one as it is.
TEST_F(BehindBalancerTest, Ipv6BalancerNamesClientsOfBothFamilies) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << kNoIpv6Loopback;
    PeerNotingDispatcher dispatcher;
    ZELNetAccessSettings settings;
    settings.bind_address = "::1";
    settings.proxy_protocol_from = "::1";
    settings.allowed_peers = "::1, 127.0.0.0/8";
    int port = 0, status = 0;
    ServerHandle server = StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, settings, port, status);
    ASSERT_TRUE(server) << ZELNetStatusName(status);
    LogCapture log;
    {
        ScratchDirectory scratch;
        Balancer balancer(scratch, {port}, true);
        NumberedClient six("::1"), four("127.0.0.6");
        EXPECT_TRUE(WaitFor([&] { return six.Exchange(balancer.Port(), 1); })) << balancer.Process().Err();
        EXPECT_TRUE(WaitFor([&] { return four.Exchange(balancer.Port(), 1); })) << balancer.Process().Err();
        EXPECT_TRUE(WaitFor([&] { return dispatcher.Saw("[::1]") && dispatcher.Saw("127.0.0.6"); }))
            << dispatcher.Noted();
        EXPECT_TRUE(WaitFor([&] { return log.Count("New connection created") >= 5; }));
        balancer.Process().Signal(SIGTERM);
        balancer.Process().Wait(seconds(30));
    }
    EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server) == 0; }));
    server->stop();
    EXPECT_EQ(log.Find("", "Error").size(), 0u);
}

// Clients through the balancer must keep their echoes when one server
// stops in the middle: its clients come back through the other, nothing
// the servers acknowledged goes missing, and both servers' records name
// the clients' own addresses, not the balancer's.
TEST_F(BehindBalancerTest, StoppingOneServerMovesItsClientsToTheOther) {
    ScratchDirectory scratch;
    const std::string logs[2] = {scratch.File("a.log"), scratch.File("b.log")};
    std::vector<std::unique_ptr<ServeProcess>> servers;
    std::vector<int> ports;
    for (const std::string& log : logs) {
        ToolInput input;
        input.environment = {"R7NET_LOG=all", "R7NET_LOG_FILE=" + log};
        servers.emplace_back(new ServeProcess(
            "tcp", {"--bind", "127.0.0.1", "--proxy-from", "127.0.0.1", "--allow", "127.0.0.0/8"}, {},
            input));
        ASSERT_TRUE(servers.back()->Ready()) << servers.back()->Process().Err();
        ports.push_back(std::stoi(servers.back()->Port()));
    }
    Balancer balancer(scratch, ports);
    NumberedClient first("127.0.0.2"), second("127.0.0.3");
    NumberedClient* clients[2] = {&first, &second};
    constexpr int kMessages = 40;
    for (int number = 0; number < kMessages; ++number) {
        if (number == kMessages / 2) {
            servers[0]->Process().Signal(SIGTERM);
            EXPECT_EQ(servers[0]->Process().Wait(seconds(60)), 0) << servers[0]->Process().Err();
        }
        for (NumberedClient* client : clients)
            ASSERT_TRUE(client->Exchange(balancer.Port(), number)) << number << "\n"
                                                                   << balancer.Process().Err();
    }
    for (NumberedClient* client : clients) EXPECT_EQ(client->Acknowledged(), kMessages);
    EXPECT_GT(first.Reconnects() + second.Reconnects(), 0) << "a client of the stopped server came back";

    servers[1]->Process().Signal(SIGTERM);
    EXPECT_EQ(servers[1]->Process().Wait(seconds(60)), 0);
    balancer.Process().Signal(SIGTERM);
    balancer.Process().Wait(seconds(30));
    // The balancer sends its first two clients one to each server; the
    // second one serves both once the first has stopped.
    const std::string records[2] = {ReadWhole(logs[0]), ReadWhole(logs[1])};
    const auto names = [](const std::string& text, const char* client) {
        return text.find(std::string("connection from ") + client + " port ") != std::string::npos;
    };
    EXPECT_TRUE(names(records[0], "127.0.0.2") || names(records[0], "127.0.0.3")) << records[0];
    EXPECT_TRUE(names(records[1], "127.0.0.2") && names(records[1], "127.0.0.3")) << records[1];
    for (const std::string& text : records) {
        EXPECT_EQ(text.find("connection from 127.0.0.1 port "), std::string::npos)
            << "the balancer is no client";
        EXPECT_EQ(text.find("/Error "), std::string::npos) << text;
    }
}

}  // namespace
