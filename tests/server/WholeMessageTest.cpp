// A stream server hands a connection to its host only with a whole message
// buffered, so peers that trickle, stall, send nothing or read slowly cost
// memory within the server's budget, never a network thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AccessTestSupport.h"
#include "RawTcpPeer.h"
#include "ServerTestSupport.h"
#include "ZELNetMetrics.h"
#include "ZELNetServerI.h"
#include "ZELNetServerPort.h"

using namespace r7test;

namespace {

constexpr int kTcp = 1;

// Echoes whatever raw bytes each readable connection holds.
class RawReadHost : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel* iChannel) override {
        char* buffer = nullptr;
        unsigned int size = 0;
        const int status = iChannel->ReadNoHeader(&buffer, &size);
        if (status != 0) return status;
        unsigned int written = 0;
        const int result = iChannel->WriteNoHeader(buffer, size, &written);
        ::operator delete(buffer);
        return result;
    }
};

class WholeMessageTest : public ServerTest {
protected:
    ServerHandle Start(const ZELNetServerLimits& limits, int threads = 1) {
        int status = 0;
        ServerHandle server = StartServer(dispatcher_, kTcp, threads, port_, &status, nullptr, &limits);
        EXPECT_TRUE(server) << ZELNetStatusText(status);
        return server;
    }
    EchoDispatcher dispatcher_;
    int port_ = 0;
};

// A peer that sends a frame a few bytes at a time holds no thread: the one
// thread answers a neighbour between its pieces, and the trickled frame is
// answered whole once its last byte is in, wherever the pieces were cut.
TEST_F(WholeMessageTest, TrickledFrameHoldsNoThreadAndIsAnsweredWhole) {
    ServerHandle server = Start(ZELNetServerLimits{});
    ASSERT_TRUE(server);
    ClientHandle neighbour = ConnectClient(kTcp, port_);
    ASSERT_TRUE(neighbour);
    ASSERT_EQ(neighbour->SetTimeOut(20000), 0);
    const std::string frame = Frame(std::string(3000, 't'));
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4}, size_t{1000}}) {
        SCOPED_TRACE(piece);
        RawTcpPeer trickler(port_);
        ASSERT_TRUE(trickler.Ok());
        for (size_t at = 0; at < frame.size(); at += piece) {
            ASSERT_TRUE(trickler.Send(frame.substr(at, piece)));
            // Only now and then, so that a 1-byte trickle stays short.
            if (at % 1000 < piece) {
                ASSERT_TRUE(Echoes(*neighbour, "between the pieces"));
            }
        }
        EXPECT_EQ(trickler.Receive(frame.size()), frame);
    }
    EXPECT_EQ(server->stop(), 0);
}

// Access settings check a new peer's first bytes for a forged PROXY header;
// a server that read them off the socket itself would fall back to waiting
// on the trickler. With each kind of setting the one thread answers a
// neighbour between the pieces, and the trickled frame whole.
TEST_F(WholeMessageTest, TrickledFrameHoldsNoThreadUnderAccessSettings) {
    struct Case {
        const char* name;
        ZELNetAccessSettings settings;
    };
    ZELNetAccessSettings allowed;
    allowed.allowed_peers = "127.0.0.0/8";
    ZELNetAccessSettings per_peer;
    per_peer.max_connections_per_peer = 4;
    ZELNetAccessSettings balancer;
    balancer.proxy_protocol_from = "127.0.0.1";
    const Case cases[] = {{"allowed peers", allowed}, {"per-peer limit", per_peer}, {"balancer", balancer}};
    const std::string frame = Frame(std::string(600, 'a'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        ServerHandle server = StartServerWith(dispatcher_, kTcp, c.settings, port_, status, 1);
        ASSERT_TRUE(server) << ZELNetStatusName(status);
        SOCKET neighbour = ConnectFrom("127.0.0.3", "127.0.0.1", port_);
        SOCKET trickler = ConnectFrom("127.0.0.2", "127.0.0.1", port_);
        ASSERT_NE(neighbour, INVALID_SOCKET);
        ASSERT_NE(trickler, INVALID_SOCKET);
        for (size_t at = 0; at < frame.size(); at += 7) {
            ASSERT_TRUE(SendAll(trickler, frame.substr(at, 7)));
            if (at % 140 == 0) {
                ASSERT_TRUE(EchoOver(neighbour, "between the pieces"));
            }
        }
        EXPECT_EQ(ReceiveExactly(trickler, frame.size()), frame);
        closesocket(trickler);
        closesocket(neighbour);
        EXPECT_EQ(server->stop(), 0);
    }
}

// A message that has begun to arrive and is not whole within the deadline
// closes its connection with one Warning naming the reason and the peer;
// a connection that sent whole messages meanwhile stays.
TEST_F(WholeMessageTest, MessagePastItsDeadlineClosesItsConnectionWithARecord) {
    LogCapture log(false);
    ZELNetServerLimits limits;
    limits.message_deadline_ms = 300;
    ServerHandle server = Start(limits);
    ASSERT_TRUE(server);
    ClientHandle neighbour = ConnectClient(kTcp, port_);
    ASSERT_TRUE(neighbour);
    ASSERT_EQ(neighbour->SetTimeOut(20000), 0);
    const std::string parts[] = {LittleEndian32(1000) + "part", LittleEndian32(1).substr(0, 2)};
    for (const std::string& part : parts) {
        RawTcpPeer late(port_);
        ASSERT_TRUE(late.Ok());
        ASSERT_TRUE(late.Send(part));
        EXPECT_TRUE(late.NextReceiveSeesEnd());
    }
    EXPECT_TRUE(Echoes(*neighbour, "still served"));
    EXPECT_TRUE(WaitFor([&] { return log.Count("a message past its deadline", "Warning") == 2; }));
    EXPECT_EQ(log.Count("127.0.0.1:", "Warning"), 2u);
    EXPECT_EQ(server->stop(), 0);
}

// The minimum rate is the host's to set, in a call of its own beside the
// limits' published struct: the deadline grants the bytes that came the
// time they need at that rate, and the record names it.
TEST_F(WholeMessageTest, TheHostsMinimumRateGrantsTheBytesThatCameTheirTime) {
    LogCapture log(false);
    ServerHandle server(ZELNetCreateServer(&dispatcher_, kTcp, 0, 1, nullptr));
    ZELNetServerLimits limits;
    limits.message_deadline_ms = 300;
    ASSERT_EQ(ZELNetSetServerAnyFreePort(server.get()), 0);
    ASSERT_EQ(ZELNetSetServerLimits(server.get(), limits), 0);
    ASSERT_EQ(ZELNetSetServerMessageMinRate(server.get(), 1000), 0);
    ASSERT_EQ(server->start(), 0);
    EXPECT_EQ(ZELNetSetServerMessageMinRate(server.get(), 1), static_cast<int>(E_FAIL));
    int port = 0;
    ASSERT_EQ(ZELNetGetServerBoundPort(server.get(), port), 0);
    RawTcpPeer late(port);
    ASSERT_TRUE(late.Ok());
    ASSERT_TRUE(late.Send(LittleEndian32(100000) + std::string(2000, 'x')));
    EXPECT_TRUE(late.NextReceiveSeesEnd());
    EXPECT_TRUE(WaitFor([&] { return log.Count("300 ms and 1000 bytes a second; ", "Warning") == 1; }));
    EXPECT_EQ(server->stop(), 0);
}

// A silent connection is closed after the idle seconds; one that keeps
// talking stays.
TEST_F(WholeMessageTest, SilentConnectionIsClosedAfterTheIdleSeconds) {
    ZELNetServerLimits limits;
    limits.idle_timeout_seconds = 1;
    ServerHandle server = Start(limits);
    ASSERT_TRUE(server);
    RawTcpPeer silent(port_);
    ASSERT_TRUE(silent.Ok());
    ClientHandle talker = ConnectClient(kTcp, port_);
    ASSERT_TRUE(talker);
    ASSERT_EQ(talker->SetTimeOut(20000), 0);
    std::atomic<bool> closed{false};
    std::thread watcher([&] { closed = silent.NextReceiveSeesEnd(); });
    // Never a second between messages, until the silent one is gone.
    bool talking = true;
    for (int i = 0; i < 2000000 && talking && !closed.load(); ++i)
        talking = Echoes(*talker, "quiet for less than a second");
    watcher.join();
    EXPECT_TRUE(closed.load());
    EXPECT_TRUE(talking);
    EXPECT_TRUE(Echoes(*talker, "still here"));
    EXPECT_EQ(server->stop(), 0);
}

// A reply that the peer does not read is queued, the thread goes on
// serving another connection, and the peer's next message waits until the
// reply is out: both replies arrive whole and in order once it reads.
TEST_F(WholeMessageTest, ReplyToASlowReaderLeavesTheThreadToOthers) {
    ServerHandle server = Start(ZELNetServerLimits{});
    ASSERT_TRUE(server);
    ClientHandle neighbour = ConnectClient(kTcp, port_);
    ASSERT_TRUE(neighbour);
    ASSERT_EQ(neighbour->SetTimeOut(20000), 0);
    RawTcpPeer slow(port_);
    ASSERT_TRUE(slow.Ok());
    const std::string big = Frame(std::string(16 << 20, 's'));
    const std::string after = Frame("after");
    ASSERT_TRUE(slow.Send(big));
    ASSERT_TRUE(slow.Send(after));
    ASSERT_TRUE(WaitFor([&] { return dispatcher_.Dispatches() >= 1; }));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Echoes(*neighbour, "while the reply waits"));
    EXPECT_TRUE(slow.Receive(big.size()) == big);
    EXPECT_EQ(slow.Receive(after.size()), after);
    EXPECT_EQ(server->stop(), 0);
}

// With the budget far below what the peers send at once, the server stops
// reading from the sockets that need more and resumes as memory frees:
// every peer's frames come back whole, and the budget is all given back.
TEST_F(WholeMessageTest, BudgetReachedStopsReadingAndRecovers) {
    ZELNetServerLimits limits;
    limits.memory_budget = 1 << 20;
    ServerHandle server = Start(limits, 2);
    ASSERT_TRUE(server);
    const std::string frame = Frame(std::string(700 << 10, 'm'));
    std::vector<std::thread> peers;
    std::atomic<int> answered{0};
    for (int p = 0; p < 4; ++p)
        peers.emplace_back([&] {
            RawTcpPeer peer(port_);
            for (int i = 0; i < 3 && peer.Ok() && peer.Send(frame); ++i)
                if (peer.Receive(frame.size()) == frame) ++answered;
        });
    for (std::thread& t : peers) t.join();
    EXPECT_EQ(answered.load(), 12);
    ZELNetServerI& inside = dynamic_cast<ZELNetServerI&>(*server);
    EXPECT_TRUE(WaitFor([&] { return inside.memoryBudget()->charged() == 0; }));
    EXPECT_EQ(server->stop(), 0);
}

// A host of its own raw protocol is served with or without dispatch on
// readable, when its first bytes cannot begin a frame: each line is echoed
// and the connection stays for the next.
TEST_F(WholeMessageTest, RawProtocolHostIsServedWithOrWithoutTheSetting) {
    for (bool on_readable : {true, false}) {
        SCOPED_TRACE(on_readable ? "dispatch on readable" : "whole messages");
        ZELNetServerLimits limits;
        limits.dispatch_on_readable = on_readable;
        RawReadHost host;
        int status = 0;
        ServerHandle server = StartServer(host, kTcp, 1, port_, &status, nullptr, &limits);
        ASSERT_TRUE(server) << ZELNetStatusText(status);
        RawTcpPeer peer(port_);
        ASSERT_TRUE(peer.Ok());
        for (const std::string& line :
             {std::string("HELLO\r\n"), std::string("AGAIN\r\n"), std::string(4, '\xff') + "raw"}) {
            ASSERT_TRUE(peer.Send(line));
            EXPECT_EQ(peer.Receive(line.size()), line);
        }
        EXPECT_EQ(server->stop(), 0);
    }
}

// A frame host still has its Read fail on bytes that are no frame, and the
// connection closes: at once when they come first, and with a record naming
// the reason after a frame was served.
TEST_F(WholeMessageTest, FrameHostClosesOnBytesThatAreNoFrame) {
    const std::string no_frame = std::string(4, '\xff') + "raw";
    for (bool after_a_frame : {false, true}) {
        SCOPED_TRACE(after_a_frame ? "after a frame" : "first");
        LogCapture log(false);
        ServerHandle server = Start(ZELNetServerLimits{});
        ASSERT_TRUE(server);
        RawTcpPeer peer(port_);
        ASSERT_TRUE(peer.Ok());
        if (after_a_frame) {
            ASSERT_TRUE(peer.Send(Frame("framed")));
            ASSERT_EQ(peer.Receive(Frame("framed").size()), Frame("framed"));
        }
        ASSERT_TRUE(peer.Send(no_frame));
        EXPECT_TRUE(peer.NextReceiveSeesEnd());
        EXPECT_EQ(log.Count("a frame length out of range", "Warning"), after_a_frame ? 1u : 0u);
        EXPECT_EQ(server->stop(), 0);
    }
}

// A partial message that moves no byte for the connection's receive
// time-out closes it with one Warning naming the reason and the peer, as a
// waiting read would have timed out; a peer that keeps sending stays.
TEST_F(WholeMessageTest, StalledMessagePastItsReceiveTimeOutClosesWithARecord) {
    ServerSettingsFile settings({{"ReceiveTimeout", 300}});
    LogCapture log(false);
    ServerHandle server = Start(ZELNetServerLimits{});
    ASSERT_TRUE(server);
    RawTcpPeer talker(port_);
    ASSERT_TRUE(talker.Ok());
    std::vector<std::unique_ptr<RawTcpPeer>> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.emplace_back(new RawTcpPeer(port_));
        ASSERT_TRUE(stalled.back()->Ok());
        ASSERT_TRUE(stalled.back()->Send(Frame(std::string(100, 's')).substr(0, 15)));
    }
    for (auto& peer : stalled) EXPECT_TRUE(peer->NextReceiveSeesEnd());
    EXPECT_TRUE(WaitFor([&] { return log.Count("a message past its receive time-out", "Warning") == 3; }));
    EXPECT_EQ(log.Count("127.0.0.1:", "Warning"), 3u);
    ASSERT_TRUE(talker.Send(Frame("still here")));
    EXPECT_EQ(talker.Receive(Frame("still here").size()), Frame("still here"));
    EXPECT_EQ(server->stop(), 0);
}

// The sum of a metric's samples whose labels contain iLabel.
uint64_t MetricSum(ZELNetServer& server, const std::string& name, const std::string& label = "") {
    std::string text;
    if (ZELNetWriteMetrics(&server, text) != 0) return 0;
    std::istringstream lines(text);
    uint64_t sum = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, name.size() + 1, name + "{") != 0 || line.find(label) == std::string::npos)
            continue;
        sum += std::stoull(line.substr(line.rfind(' ') + 1));
    }
    return sum;
}

// Each close is counted once, by its reason: the accepted connections less
// the closed ones are those still open.
TEST_F(WholeMessageTest, EveryCloseIsCountedOnceByItsReason) {
    ZELNetServerLimits limits;
    limits.idle_timeout_seconds = 1;
    limits.message_deadline_ms = 300;
    ServerHandle server = Start(limits);
    ASSERT_TRUE(server);
    struct Case {
        const char* reason;
        std::string bytes;
        bool hang_up;
    };
    const Case cases[] = {
        {"peer", Frame("then gone"), true},
        {"dispatcher", Frame(EchoDispatcher::kAnswerThenFail), false},
        {"host", Frame(EchoDispatcher::kCloseQuietly), false},
        {"bad_length", Frame("framed") + std::string(4, '\xff'), false},
        {"deadline", Frame(std::string(100, 'd')).substr(0, 20), false},
        {"idle", "", false},
    };
    std::vector<std::unique_ptr<RawTcpPeer>> peers;
    for (const Case& c : cases) {
        peers.emplace_back(new RawTcpPeer(port_));
        ASSERT_TRUE(peers.back()->Ok());
        if (!c.bytes.empty()) {
            ASSERT_TRUE(peers.back()->Send(c.bytes));
        }
        if (c.hang_up) {
            peers.back()->Receive(c.bytes.size());
            peers.back()->Close();
        }
    }
    RawTcpPeer open(port_);
    ASSERT_TRUE(open.Ok());
    const auto closed = [&] { return MetricSum(*server, "r7net_thread_closed_connections_total"); };
    // The one still open keeps talking, so that it is not idle.
    const auto talks = [&] {
        return open.Send(Frame("here")) && open.Receive(Frame("here").size()) == Frame("here");
    };
    ASSERT_TRUE(WaitFor([&] { return talks() && closed() >= 6; }));
    for (const Case& c : cases)
        EXPECT_EQ(MetricSum(*server, "r7net_thread_closed_connections_total",
                            std::string("reason=\"") + c.reason + "\""),
                  1u)
            << c.reason;
    ASSERT_TRUE(talks());
    EXPECT_EQ(MetricSum(*server, "r7net_thread_accepted_connections_total") - closed(),
              MetricSum(*server, "r7net_thread_connections"));
    EXPECT_EQ(closed(), 6u);
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
