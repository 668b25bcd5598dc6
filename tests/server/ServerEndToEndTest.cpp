// The library's clients against the library's server, over every protocol.
#include <atomic>
#include <thread>

#include "LinuxSocketProbe.h"
#include "ServerTestSupport.h"

namespace r7test {
namespace {

class ServerEndToEndTest : public ServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServerEndToEndTest, SeveralClientsAreAnswered) {
    // Catches an endpoint, accept or dispatch path that fails for one
    // protocol, or answers that reach the wrong client.
    const int protocol = GetParam();
    HandleBaseline handles;
    EchoDispatcher dispatcher;
    int port = 0;
    int status = 0;
    ServerHandle server = StartServer(dispatcher, protocol, 2, port, &status);
    ASSERT_TRUE(server) << ZELNetStatusText(status);
    std::vector<ClientHandle> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ConnectClient(protocol, port));
        ASSERT_TRUE(clients.back()) << "client " << i;
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < clients.size(); ++i) {
            EXPECT_TRUE(
                Echoes(*clients[i], "client " + std::to_string(i) + " round " + std::to_string(round)));
            if (!ZELIsDatagramProtocol(protocol)) {
                EXPECT_TRUE(EchoesBlocks(*clients[i], {"head", "", std::string(3000, 'b')}));
            }
        }
    }
    // Accepted connections are stream connections whatever the endpoint.
    EXPECT_EQ(dispatcher.LastProtocol(), ZELIsDatagramProtocol(protocol) ? protocol : ZEL_PROTOCOL_TCP);
    EXPECT_EQ(server->stop(), 0);
    clients.clear();
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

// 1 TCP, 2 IPX/SPX, 3 NetBIOS, 4 UDP, and a number outside them (TCP).
INSTANTIATE_TEST_SUITE_P(Protocols, ServerEndToEndTest, ::testing::Values(1, 2, 3, 4, 6));

class ServerCapacityTest : public ServerTest {};

TEST_F(ServerCapacityTest, ConnectionsSpreadOverThreadsBeyondOneThreadsLimit) {
    // Catches a thread that goes on accepting past its 64 sockets, or
    // threads that never take over the accept token.
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 2, port);
    ASSERT_TRUE(server);
    std::vector<ClientHandle> clients;
    for (int i = 0; i < 65; ++i) {
        clients.push_back(ConnectClient(1, port));
        ASSERT_TRUE(clients.back()) << "client " << i;
        ASSERT_TRUE(Echoes(*clients.back(), "client " + std::to_string(i)));
    }
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<ThreadRecord> records = ThreadRecords(*server);
        return records.size() == 2 && records[0].connections > 0 && records[1].connections > 0 &&
               records[0].connections + records[1].connections == 65;
    }));
}

TEST_F(ServerCapacityTest, SixtyFifthConnectionWaitsUntilOneLeaves) {
    // Catches a single thread that overfills its select set, or one that
    // never competes for new connections again once below its limit.
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 1, port);
    ASSERT_TRUE(server);
    std::vector<ClientHandle> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(ConnectClient(1, port));
        ASSERT_TRUE(clients.back()) << "client " << i;
        ASSERT_TRUE(Echoes(*clients.back(), "client " + std::to_string(i)));
    }
    ClientHandle waiting = ConnectClient(1, port);
    ASSERT_TRUE(waiting) << "the backlog should take the connect";
    ASSERT_EQ(waiting->SetTimeOut(20000), 0);
    const int before = dispatcher.Dispatches();
    ASSERT_TRUE(SendFrame(*waiting, "sixty-fifth"));
    EXPECT_FALSE(WaitFor([&] { return dispatcher.Dispatches() > before; }, std::chrono::milliseconds(500)))
        << "the 65th connection was served while the thread held 64";
    EXPECT_EQ(ServedConnections(*server), 64);

    clients.front()->disconnect();
    char* reply = nullptr;
    unsigned int read = 0;
    ASSERT_EQ(waiting->Read(&reply, 0, &read), 0);
    EXPECT_EQ(std::string(reply, read), Frame("sixty-fifth"));
    ::operator delete(reply);
}

TEST_F(ServerCapacityTest, SimultaneousClientsSpreadOverTheThreads) {
    // Catches threads that do not take turns at the accept token: the one
    // that gave it back takes it again at once and keeps most connections.
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 4, port);
    ASSERT_TRUE(server);
    // Threads that have not started yet cannot take a turn.
    ASSERT_TRUE(WaitFor([&] {
        int waiting = 0;
        for (const ThreadRecord& r : ThreadRecords(*server))
            waiting += r.state == NET_THREAD_WAITING_FOR_ACCEPT;
        return waiting == 3;
    }));
    constexpr int kGroups = 8;
    constexpr int kPerGroup = 8;
    std::vector<std::vector<ClientHandle>> groups(kGroups);
    std::atomic<int> answered{0};
    std::vector<std::thread> connecting;
    for (int g = 0; g < kGroups; ++g)
        connecting.emplace_back([&, g] {
            for (int i = 0; i < kPerGroup; ++i) {
                ClientHandle client = ConnectClient(1, port);
                if (client && Echoes(*client, "spread")) ++answered;
                groups[g].push_back(client);
            }
        });
    for (std::thread& t : connecting) t.join();
    ASSERT_EQ(answered, kGroups * kPerGroup);
    std::vector<ThreadRecord> records;
    ASSERT_TRUE(WaitFor([&] {
        records = ThreadRecords(*server);
        return ServedConnections(*server) == kGroups * kPerGroup;
    }));
    // Generous, for a loaded machine: an even spread is 16 each, and a
    // descheduled thread can miss a few turns (35 was seen once under heavy
    // load); one thread that keeps taking the token back ends with nearly
    // all of them (57 to 61 of 64).
    for (const ThreadRecord& r : records) {
        EXPECT_GE(r.connections, 1);
        EXPECT_LE(r.connections, 48);
    }
}

TEST_F(ServerCapacityTest, BurstOfConnectsFitsTheListenQueue) {
    // Catches a listen queue too short for a burst: the connects beyond it
    // are dropped and their clients wait seconds for a retry (or, with
    // nobody accepting, forever).
    EchoDispatcher dispatcher;
    int port = 0;
    // No thread: nothing is accepted, the queue alone holds the burst.
    ServerHandle server = StartServer(dispatcher, 1, 0, port);
    ASSERT_TRUE(server);
    constexpr int kBurst = 100;
    EXPECT_EQ(CompletedLoopbackConnects(port, kBurst), kBurst);
}

}  // namespace
}  // namespace r7test
