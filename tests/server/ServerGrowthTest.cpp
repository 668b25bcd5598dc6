// A stream server's pool that grows by itself when every thread is full,
// says when it cannot, and lets the threads it added retire.
#include <memory>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "ZELNetServerThreads.h"
#include "ZELNetStatus.h"

namespace r7test {
namespace {

constexpr const char* kAdded = "hold 64 connections; added thread";
constexpr const char* kAtLimit = "hold 64 connections and the thread limit is";

class ServerGrowthTest : public ServerTest {
protected:
    // A TCP server of iThreads threads that may grow as iLimits says.
    ServerHandle Start(int iThreads, const ZELNetServerThreadLimits* iLimits) {
        ServerHandle server;
        for (int attempt = 0; attempt < 20 && !server; ++attempt) {
            port_ = PickPort(ZEL_PROTOCOL_TCP);
            server.reset(ZELNetCreateServer(&dispatcher_, ZEL_PROTOCOL_TCP, port_, iThreads, nullptr));
            if (iLimits != nullptr) {
                EXPECT_EQ(ZELNetSetServerThreadLimits(server.get(), *iLimits), 0);
            }
            if (server->start() != 0) server.reset();
        }
        EXPECT_TRUE(server) << "no server could be started";
        return server;
    }
    // Clients that stay connected, each answered once as it joins.
    ::testing::AssertionResult Connect(int iCount) {
        for (int i = 0; i < iCount; ++i) {
            ClientHandle client = ConnectClient(ZEL_PROTOCOL_TCP, port_);
            if (!client)
                return ::testing::AssertionFailure() << "client " << clients_.size() << " not connected";
            if (!Echoes(*client, "client " + std::to_string(clients_.size())))
                return ::testing::AssertionFailure() << "client " << clients_.size() << " not answered";
            clients_.push_back(client);
        }
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult EveryClientAnswered() {
        for (size_t i = 0; i < clients_.size(); ++i)
            if (!Echoes(*clients_[i], "again " + std::to_string(i)))
                return ::testing::AssertionFailure() << "client " << i << " not answered again";
        return ::testing::AssertionSuccess();
    }
    static int Threads(ZELNetServer& server) { return static_cast<int>(ThreadRecords(server).size()); }
    void TearDown() override {
        clients_.clear();
        ServerTest::TearDown();
    }

    EchoDispatcher dispatcher_;
    int port_ = 0;
    std::vector<ClientHandle> clients_;
};

TEST_F(ServerGrowthTest, OneThreadGrowsToServeTwoHundredClients) {
    // Catches a pool that leaves client 65 waiting (or timing out) behind
    // a full thread, grows past its limit, adds threads silently, or takes
    // the setting after start.
    LogCapture log(false);
    ZELNetServerThreadLimits limits;
    limits.max_threads = 4;
    ServerHandle server = Start(1, &limits);
    ASSERT_TRUE(server);
    EXPECT_EQ(ZELNetSetServerThreadLimits(server.get(), limits), E_FAIL);
    EXPECT_EQ(ZELNetSetServerThreadLimits(nullptr, limits), E_POINTER);
    ASSERT_TRUE(Connect(200));
    EXPECT_TRUE(EveryClientAnswered());
    EXPECT_EQ(Threads(*server), 4);
    EXPECT_EQ(ServedConnections(*server), 200);
    EXPECT_EQ(log.Count(kAdded, "Warning"), 3u);
    EXPECT_EQ(log.Count("added thread 4 of at most 4", "Warning"), 1u);
    clients_.clear();
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerGrowthTest, FullPoolAtItsLimitSaysSoOnce) {
    // Catches a server whose clients wait at the limit without a word, one
    // that names another limit, or one that writes the record again for
    // every client that takes a freed slot.
    struct Case {
        const char* name;
        unsigned int max_threads;  // 0: the pool does not grow
        int clients;
        const char* record;
    };
    const Case cases[] = {
        {"a pool that does not grow", 0, 64,
         "all 1 network threads hold 64 connections and the thread limit is 1"},
        {"a pool grown to its limit", 2, 128,
         "all 2 network threads hold 64 connections and the thread limit is 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(false);
        ZELNetServerThreadLimits limits;
        limits.max_threads = c.max_threads;
        ServerHandle server = Start(1, &limits);
        ASSERT_TRUE(server);
        ASSERT_TRUE(Connect(c.clients));
        EXPECT_TRUE(WaitFor([&] { return log.Count(kAtLimit, "Warning") == 1; }));
        EXPECT_EQ(log.Count(c.record, "Warning"), 1u);
        // A slot freed and taken again at the limit.
        clients_.front()->disconnect();
        clients_.erase(clients_.begin());
        ASSERT_TRUE(Connect(1));
        EXPECT_EQ(log.Count(kAtLimit, "Warning"), 1u);
        clients_.clear();
        EXPECT_EQ(server->stop(), 0);
    }
}

TEST_F(ServerGrowthTest, ARaisedSetServesMoreThanSixtyFourOnOneThread) {
    // Catches a per-thread limit that the loop ignores (client 65 waits
    // behind the design's 64), a select set that drops sockets past 64, or
    // an at-limit record that names 64 whatever the limit.
    LogCapture log(false);
    ZELNetServerThreadLimits limits;
    limits.connections_per_thread = 100;
    ServerHandle server = Start(1, &limits);
    ASSERT_TRUE(server);
    ASSERT_TRUE(Connect(100));
    EXPECT_TRUE(EveryClientAnswered());
    EXPECT_EQ(Threads(*server), 1);
    EXPECT_EQ(ServedConnections(*server), 100);
    EXPECT_TRUE(WaitFor([&] {
        return log.Count("all 1 network threads hold 100 connections and the thread limit is 1", "Warning") ==
               1;
    }));
    clients_.clear();
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerGrowthTest, ConnectionsPerThreadOutOfRangeIsRefusedWhole) {
    // Catches a limit past what the server allows taken (or cut down in
    // silence), and a refused call that still changed the other limits.
    struct Case {
        uint32_t per_thread;
        int status;
    };
    const Case cases[] = {
        {0, 0}, {1, 0}, {4096, 0}, {4097, E_ZEL_BAD_SETTINGS}, {0xFFFFFFFFu, E_ZEL_BAD_SETTINGS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.per_thread);
        ServerHandle server(
            ZELNetCreateServer(&dispatcher_, ZEL_PROTOCOL_TCP, PickPort(ZEL_PROTOCOL_TCP), 1, nullptr));
        ASSERT_TRUE(server);
        ZELNetServerThreadLimits limits;
        limits.connections_per_thread = c.per_thread;
        EXPECT_EQ(ZELNetSetServerThreadLimits(server.get(), limits), c.status);
    }
    // The refused call left the pool as it was: it does not grow.
    LogCapture log(false);
    ServerHandle server = Start(1, nullptr);
    ASSERT_TRUE(server);
    ZELNetServerThreadLimits refused;
    refused.max_threads = 4;
    refused.connections_per_thread = 5000;
    server->stop();
    EXPECT_EQ(ZELNetSetServerThreadLimits(server.get(), refused), E_ZEL_BAD_SETTINGS);
    ASSERT_EQ(server->start(), 0);
    ASSERT_TRUE(Connect(64));
    EXPECT_TRUE(WaitFor([&] { return log.Count(kAtLimit, "Warning") == 1; }));
    EXPECT_EQ(Threads(*server), 1);
    clients_.clear();
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerGrowthTest, AddedThreadsRetireBackToTheStartCountAndComeAgain) {
    // Catches threads added for a burst that stay for good, a pool that
    // shrinks below its start count or drops a thread that still serves,
    // and tasks that pile up with every burst.
    ZELNetServerThreadLimits limits;
    limits.max_threads = 4;
    limits.idle_retire_ms = 200;
    ServerHandle server = Start(1, &limits);
    ASSERT_TRUE(server);
    for (int burst = 0; burst < 2; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        ASSERT_TRUE(Connect(130));
        EXPECT_EQ(Threads(*server), 3);
        // One client stays through the retirement, on whichever thread.
        ClientHandle stays = clients_.back();
        clients_.pop_back();
        clients_.clear();
        EXPECT_TRUE(WaitFor([&] { return Threads(*server) == 1; }, std::chrono::seconds(60)))
            << Threads(*server) << " threads";
        EXPECT_TRUE(Echoes(*stays, "still served"));
        clients_.push_back(stays);
        ASSERT_TRUE(Connect(1));
        clients_.clear();
    }
    EXPECT_LE(server->getReactorCount(), 3);
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace r7test
