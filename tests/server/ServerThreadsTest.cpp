// Start, stop and the thread operations of a server, with the records its threads publish.
#include <sstream>
#include <vector>

#include "ServerTestSupport.h"
#include "ZELNetServerI.h"
#include "ZELNetThreadStatistics.h"

namespace r7test {
namespace {

class ServerThreadsTest : public ServerTest {
protected:
    ServerHandle Start(int protocol, int threads) {
        ServerHandle server = StartServer(dispatcher_, protocol, threads, port_);
        EXPECT_TRUE(server) << "no server could be started";
        return server;
    }
    static int ThreadCount(ZELNetServer& server) { return static_cast<int>(ThreadRecords(server).size()); }
    static int States(ZELNetServer& server, int32_t state) {
        int n = 0;
        for (const ThreadRecord& r : ThreadRecords(server)) n += r.state == state;
        return n;
    }

    EchoDispatcher dispatcher_;
    int port_ = 0;
};

TEST_F(ServerThreadsTest, OperationsBeforeStart) {
    // Catches thread operations that touch a pool that does not exist yet,
    // or a thread count that ignores the bounds.
    ServerHandle server(ZELNetCreateServer(&dispatcher_, 1, PickPort(1), 4, nullptr));
    EXPECT_EQ(server->AddThread(), E_ZEL_NOT_STARTED);
    EXPECT_EQ(server->ReleaseThread(), E_ZEL_NOT_STARTED);
    EXPECT_EQ(server->SetThreadCount(5), 1);
    EXPECT_EQ(server->SetThreadCount(-3), 0);
    EXPECT_EQ(static_cast<ZELNetServerI&>(*server).getThreadCount(), 0);
    int count = -1;
    ZELNetThreadInfo* infos = reinterpret_cast<ZELNetThreadInfo*>(&count);
    server->GetThreadInfos(count, infos);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(infos, nullptr);
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerThreadsTest, ThreadCountsPerProtocol) {
    // Catches a datagram server run on several threads, a second start that
    // adds tasks, or a server of 0 threads that does not listen.
    struct Case {
        int protocol, threads, tasks;
    };
    const Case cases[] = {{1, 2, 2}, {4, 8, 1}, {1, 0, 0}};
    for (const Case& c : cases) {
        ServerHandle server = Start(c.protocol, c.threads);
        ASSERT_TRUE(server);
        EXPECT_EQ(server->start(), 0);
        EXPECT_EQ(server->getReactorCount(), c.tasks) << c.protocol << "/" << c.threads;
        EXPECT_EQ(ThreadCount(*server), c.tasks);
        if (c.tasks == 0) {
            // Listening: the connect completes in the backlog.
            EXPECT_TRUE(ConnectClient(c.protocol, port_));
        }
    }
}

TEST_F(ServerThreadsTest, RecordsShowOneListenerAndWaitingThreads) {
    // Catches threads that do not take turns at the accept token, records
    // that the pool cannot copy, or texts that Print cannot write.
    ServerHandle server = Start(1, 3);
    ASSERT_TRUE(server);
    EXPECT_TRUE(WaitFor([&] {
        return States(*server, NET_THREAD_LISTENING_WITH_ACCEPT) == 1 &&
               States(*server, NET_THREAD_WAITING_FOR_ACCEPT) == 2;
    }));
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    server->GetThreadInfos(count, infos);
    ASSERT_EQ(count, 3);
    std::basic_ostringstream<char16_t> text;
    for (int i = 0; i < count; ++i) infos[i].Print(text);
    ZELNetFreeThreadInfos(infos);
    const std::u16string printed = text.str();
    EXPECT_NE(printed.find(u"Connections =0: Listening and holding accept_new_connection_mutex.\n"),
              std::u16string::npos);
    EXPECT_NE(printed.find(u"Has no connections and is waiting for accept_new_connection_mutex.\n"),
              std::u16string::npos);
}

TEST_F(ServerThreadsTest, StatisticsPairEachRecordWithItsThreadsCounters) {
    // Catches counters handed out in another order than the records (or of
    // other threads), a call that fails before start or for a null server,
    // or counters that do not reach the host at all.
    int count = -1;
    ZELNetThreadInfo* infos = nullptr;
    ZELNetThreadCounters* counters = nullptr;
    EXPECT_EQ(ZELNetGetThreadStatistics(nullptr, count, infos, counters), E_POINTER);
    ServerHandle idle(ZELNetCreateServer(&dispatcher_, 1, PickPort(1), 2, nullptr));
    EXPECT_EQ(ZELNetGetThreadStatistics(idle.get(), count, infos, counters), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(infos, nullptr);
    EXPECT_EQ(counters, nullptr);

    ServerHandle server = Start(1, 3);
    ASSERT_TRUE(server);
    std::vector<ClientHandle> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(ConnectClient(1, port_));
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(Echoes(*clients.back(), "counted"));
    }
    ASSERT_TRUE(WaitFor([&] { return ServedConnections(*server) == 5; }));
    // Nothing closed yet: each thread accepted the connections it holds.
    ASSERT_EQ(ZELNetGetThreadStatistics(server.get(), count, infos, counters), 0);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < count; ++i) {
        int32_t state = 0, connections = 0, index = 0, socket = 0, total = 0;
        infos[i].GetNetThreadInfo(state, connections, index, socket, total);
        EXPECT_EQ(counters[i].accepted_connections, static_cast<uint64_t>(connections)) << "thread " << i;
    }
    ZELNetFreeThreadInfos(infos);
    ZELNetFreeThreadCounters(counters);
    clients.clear();
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerThreadsTest, SetThreadCountGrowsAndShrinksRunningServer) {
    // Catches a thread count change that adds the wrong number of threads,
    // forgets their tasks, or leaves the server unable to serve.
    ServerHandle server = Start(1, 6);
    ASSERT_TRUE(server);
    ASSERT_EQ(server->SetThreadCount(2), 0);
    EXPECT_EQ(ThreadCount(*server), 2);
    EXPECT_EQ(server->getReactorCount(), 6);
    {
        LogCapture log;
        ASSERT_EQ(server->SetThreadCount(4), 0);
        EXPECT_EQ(log.Count("ZELNetServerI::AddThread()", "Trace"), 2u);
    }
    EXPECT_EQ(ThreadCount(*server), 4);
    EXPECT_EQ(server->getReactorCount(), 8);
    EXPECT_EQ(server->SetThreadCount(7), 1);
    ASSERT_EQ(server->SetThreadCount(1), 0);
    EXPECT_EQ(ThreadCount(*server), 1);
    EXPECT_EQ(server->getReactorCount(), 8);

    ClientHandle client = ConnectClient(1, port_);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "one thread left"));
}

TEST_F(ServerThreadsTest, DatagramServerKeepsItsOneThread) {
    // Catches a datagram server given more threads: each extra one finds an
    // empty select set and writes an Error record on every pass.
    ServerHandle server = Start(4, 4);
    ASSERT_TRUE(server);
    LogCapture log;
    EXPECT_EQ(server->AddThread(), E_ZEL_ADD_THREAD_FAILED);
    EXPECT_EQ(server->SetThreadCount(3), E_ZEL_ADD_THREAD_FAILED);
    EXPECT_EQ(static_cast<ZELNetServerI&>(*server).getThreadCount(), 1);
    EXPECT_EQ(server->SetThreadCount(1), 0);
    EXPECT_EQ(ThreadCount(*server), 1);
    EXPECT_EQ(server->getReactorCount(), 1);
    ClientHandle client = ConnectClient(4, port_);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "one thread serves"));
    EXPECT_EQ(log.Count("select() error", "Error"), 0u);
}

TEST_F(ServerThreadsTest, RefusedThreadLeavesNoTaskBehind) {
    // Catches a refused task that stays registered, so that stop or the
    // destructor reaches a deleted object.
    ServerHandle server = Start(1, 1);
    ASSERT_TRUE(server);
    ZELBasicThreadPool::RefuseAddThreadForTests(1);
    EXPECT_EQ(server->AddThread(), E_ZEL_ADD_THREAD_FAILED);
    EXPECT_EQ(server->getReactorCount(), 1);
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerThreadsTest, StopEndsThreadsAndClosesConnections) {
    // Catches a stop that leaves a thread running or a connection open, or
    // a stopped server that still takes thread operations.
    HandleBaseline handles;
    ServerHandle server = Start(1, 3);
    ASSERT_TRUE(server);
    std::vector<ClientHandle> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ConnectClient(1, port_));
        ASSERT_TRUE(clients.back());
        EXPECT_TRUE(Echoes(*clients.back(), "before stop " + std::to_string(i)));
    }
    EXPECT_EQ(server->stop(), 0);
    EXPECT_EQ(ThreadCount(*server), 0);
    for (ClientHandle& client : clients) EXPECT_TRUE(SeesClosed(*client));
    EXPECT_EQ(server->AddThread(), E_ZEL_NOT_STARTED);
    EXPECT_EQ(server->JoinMulticastGroup(u"224.1.2.3"), E_ZEL_MULTICAST_FAILED);
    clients.clear();
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

TEST_F(ServerThreadsTest, RestartServesAgainWithThreadCountThreads) {
    // Catches a restart that cannot serve, runs the old tasks besides the
    // new ones, leaves the earlier pool behind, or loses a thread count set
    // while the server was stopped.
    ServerHandle server = Start(1, 2);
    ASSERT_TRUE(server);
    {
        ClientHandle client = ConnectClient(1, port_);
        ASSERT_TRUE(client);
        EXPECT_TRUE(Echoes(*client, "first run"));
        client->disconnect();
        EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server) == 0; }));
    }
    ASSERT_EQ(server->stop(), 0);
    // Stopped: only recorded, for the next start.
    ASSERT_EQ(server->SetThreadCount(1), 0);
    EXPECT_EQ(ThreadCount(*server), 0);
    // At once: a restart refused while the old run's connections linger is
    // the fault ServerStopTest catches, and no retry may hide it here.
    ASSERT_EQ(server->start(), 0);
    EXPECT_EQ(server->getReactorCount(), 1);
    EXPECT_EQ(ThreadCount(*server), 1);
    ClientHandle client = ConnectClient(1, port_);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "second run"));
}

TEST_F(ServerThreadsTest, DestroyingRunningServerEndsItsThreads) {
    // Catches a destructor that frees the tasks while their threads still
    // run (the sanitizers see it) or leaves the connections open.
    HandleBaseline handles;
    ServerHandle server = Start(1, 2);
    ASSERT_TRUE(server);
    ClientHandle client = ConnectClient(1, port_);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "still running"));
    server.reset();
    EXPECT_TRUE(SeesClosed(*client));
    client.reset();
    EXPECT_TRUE(handles.Unchanged());
}

}  // namespace
}  // namespace r7test
