// The face's server: free ports, the dispatcher made from a callable, statistics.
#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <string>

#include "FaceFixture.h"
#include "R7NetClient.h"
#include "R7NetServer.h"
#include "ServerTestSupport.h"
#include "Strings.h"
#include "TestSupport.h"
#include "ZELNetServerPort.h"

using namespace r7test;

namespace {

r7net::Client ConnectTo(const r7net::Server& server, r7net::Protocol protocol = r7net::Protocol::Tcp) {
    const std::string host = KorBase::WideCharToMultiByte(ServerName(static_cast<int>(protocol)), false);
    r7net::Client client = r7net::Client::Connect(host, server.Port(), {protocol, true});
    // A test whose server never answers fails instead of hanging.
    if (client.SetReceiveTimeout(std::chrono::seconds(20))) client = r7net::Client();
    return client;
}

// Echoes frames and collections; "close", "fail" and "throw" end the
// connection each its own way after answering.
void CommandEcho(r7net::Connection& peer) {
    std::error_code ec;
    const std::vector<std::string> blocks = peer.ReceiveCollection<std::string>(ec);
    const bool frame = ec == std::errc::bad_message;
    if (ec && !frame) return;
    const std::string first = blocks.empty() ? std::string() : blocks[0];
    ec = frame ? peer.SendFrame(first) : peer.SendCollection(blocks);
    if (first == "close") peer.Close();
    if (first == "fail") {
        // The library's own Close: the face learns of it from the failed send.
        peer.Raw()->Close();
        (void)peer.SendFrame("after close");
    }
    if (first == "throw") throw std::runtime_error("handler failed");
}

bool SeesClosedAfter(r7net::Client& client, const std::string& command) {
    if (client.SendFrame(command) || client.ReceiveFrame<std::string>() != command) return false;
    std::error_code ec;
    client.ReceiveFrame(ec);
    return ec == r7net::ErrorCode(E_ZEL_READ_FAILED);
}

}  // namespace

// Port 0 of the library means 34952: a face that passed it on would
// collide with every other such server, one that reported the port it
// asked for instead of the one it got would send clients elsewhere, and
// one that drew ports itself would let two UDP servers (bound with address
// reuse) share one unseen.
TEST_F(FaceTest, AnyFreePortGivesDistinctWorkingPortsForEachProtocol) {
    for (const r7net::Protocol protocol :
         {r7net::Protocol::Tcp, r7net::Protocol::Udp, r7net::Protocol::IpxSpx, r7net::Protocol::NetBios}) {
        SCOPED_TRACE(static_cast<int>(protocol));
        const bool udp = protocol == r7net::Protocol::Udp;
        const auto echo = [udp](r7net::Connection& peer) {
            std::error_code ec;
            const std::vector<std::byte> bytes = udp ? peer.ReceiveDatagram(ec) : peer.ReceiveFrame(ec);
            if (!ec) (void)(udp ? peer.SendDatagram(bytes) : peer.SendFrame(bytes));
        };
        r7net::Server one = r7net::Server::Start(protocol, r7net::kAnyFreePort, 1, echo);
        r7net::Server two = r7net::Server::Start(protocol, r7net::kAnyFreePort, 1, echo);
        EXPECT_NE(r7net::kDefaultPort, one.Port());
        EXPECT_NE(0, one.Port());
        EXPECT_NE(one.Port(), two.Port());
        int bound = 0;
        EXPECT_EQ(0, ZELNetGetServerBoundPort(one.Raw(), bound));
        EXPECT_EQ(one.Port(), bound);
        for (r7net::Server* server : {&one, &two}) {
            r7net::Client client = ConnectTo(*server, protocol);
            ASSERT_TRUE(client);
            ASSERT_FALSE(udp ? client.SendDatagram("ping") : client.SendFrame("ping"));
            EXPECT_EQ("ping",
                      udp ? client.ReceiveDatagram<std::string>() : client.ReceiveFrame<std::string>());
        }
    }
}

// The handler decides what happens to its connection: a failed transfer,
// Close() or an exception must each end that connection (else a stream out
// of step stays served), and none may take the server or other
// connections down with it.
TEST_F(FaceTest, AFailingClosingOrThrowingHandlerEndsOnlyItsConnection) {
    r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 2, CommandEcho);
    r7net::Client bystander = ConnectTo(server);
    for (const char* command : {"close", "fail", "throw"}) {
        SCOPED_TRACE(command);
        r7net::Client client = ConnectTo(server);
        EXPECT_TRUE(SeesClosedAfter(client, command));
        ASSERT_FALSE(bystander.SendCollection({"still", "served"}));
        EXPECT_EQ((std::vector<std::string>{"still", "served"}), bystander.ReceiveCollection<std::string>());
    }
    // Connections the loop has let go of leave its records.
    EXPECT_TRUE(WaitFor([&] {
        int held = 0;
        for (const r7net::ThreadStatistics& thread : server.Statistics()) held += thread.connection_count;
        return held == 1;
    }));
}

// Statistics that were not one record per running thread, lost the
// thread's counters, or kept reporting threads after Stop, would mislead a
// host's monitoring; the
// thread count must reach the pool and refuse what the library refuses.
TEST_F(FaceTest, StatisticsFollowTheThreadsAndStop) {
    r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 3, CommandEcho);
    // A thread that has just started reads NET_THREAD_UNSET until it publishes its record.
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<r7net::ThreadStatistics> threads = server.Statistics();
        return threads.size() == 3 && std::none_of(threads.begin(), threads.end(), [](const auto& thread) {
                   return thread.state == NET_THREAD_UNSET;
               });
    }));
    r7net::Client client = ConnectTo(server);
    ASSERT_FALSE(client.SendFrame("counted"));
    ASSERT_EQ("counted", client.ReceiveFrame<std::string>());
    EXPECT_TRUE(WaitFor([&] {
        int held = 0;
        for (const r7net::ThreadStatistics& thread : server.Statistics()) held += thread.connection_count;
        return held == 1;
    }));
    for (const r7net::ThreadStatistics& thread : server.Statistics()) {
        EXPECT_GE(thread.state, NET_THREAD_STARTING);
        EXPECT_LE(thread.state, NET_THREAD_PROCESSING_INPUT);
    }
    // The thread adds its counts once the call is over, maybe after the reply arrived.
    EXPECT_TRUE(WaitFor([&] {
        std::uint64_t dispatches = 0;
        std::uint64_t received = 0;
        for (const r7net::ThreadStatistics& thread : server.Statistics()) {
            dispatches += thread.counters.dispatches;
            received += thread.counters.received_bytes;
        }
        return dispatches >= 1 && received >= std::string("counted").size() + 4;
    }));
    EXPECT_FALSE(server.SetThreadCount(1));
    EXPECT_TRUE(WaitFor([&] { return server.Statistics().size() == 1; }));
    EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), server.SetThreadCount(4));

    EXPECT_FALSE(server.Stop());
    EXPECT_FALSE(server.Running());
    EXPECT_TRUE(server.Statistics().empty());
    EXPECT_FALSE(server.Stop());
}
