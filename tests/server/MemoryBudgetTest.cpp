// What a stream server's memory budget and message deadline cost honest
// peers and attackers: a peer must send bytes to hold memory, a message the
// budget can never hold is closed with a record, partial messages that hold
// a spent budget do not wait for ever, a long upload at the granted rate
// finishes while a trickler is cut, and a wait for the budget is not the
// peer's, nor is one for memory that queued replies hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MemoryBudget.h"
#include "RawTcpPeer.h"
#include "ServerTestSupport.h"
#include "ZELNetServerI.h"

using namespace r7test;

namespace {

constexpr int kTcp = 1;

class MemoryBudgetTest : public ServerTest {
protected:
    ServerHandle Start(const ZELNetServerLimits& limits, int threads = 1, uint32_t message_min_rate = 0) {
        int status = 0;
        ServerHandle server =
            StartServer(dispatcher_, kTcp, threads, port_, &status, nullptr, &limits, message_min_rate);
        EXPECT_TRUE(server) << ZELNetStatusText(status);
        return server;
    }
    // A server of one thread whose buffered input may take iBytes in all.
    ServerHandle StartWithBudget(uint64_t iBytes) {
        ZELNetServerLimits limits;
        limits.memory_budget = iBytes;
        return Start(limits);
    }
    static std::shared_ptr<MemoryBudget> BudgetOf(const ServerHandle& server) {
        return dynamic_cast<ZELNetServerI&>(*server).memoryBudget();
    }
    // The frame sent whole, and its echo back.
    bool Echoes(RawTcpPeer& peer, const std::string& frame) {
        return peer.Send(frame) && peer.Receive(frame.size()) == frame;
    }
    EchoDispatcher dispatcher_;
    int port_ = 0;
};

// A frame longer than the whole budget could ever hold closes its
// connection with a record naming the reason and the sizes, instead of
// waiting for memory that never comes; a neighbour is still served.
TEST_F(MemoryBudgetTest, MessageLargerThanTheBudgetClosesWithARecord) {
    LogCapture log(false);
    ServerHandle server = StartWithBudget(8 << 20);
    ASSERT_TRUE(server);
    RawTcpPeer large(port_);
    ASSERT_TRUE(large.Ok());
    ASSERT_TRUE(large.Send(LittleEndian32(10 << 20) + std::string(16 << 10, 'l')));
    EXPECT_TRUE(large.SeesServerClose());
    EXPECT_TRUE(
        WaitFor([&] { return log.Count("a message larger than the memory budget", "Warning") == 1; }));
    EXPECT_EQ(log.Count("10485760 bytes, the budget 8388608", "Warning"), 1u);
    RawTcpPeer neighbour(port_);
    ASSERT_TRUE(neighbour.Ok());
    EXPECT_TRUE(Echoes(neighbour, Frame("still served")));
    EXPECT_EQ(server->stop(), 0);
}

// Peers that only announce long messages hold no more than their first
// room: an honest 1 MiB request is answered at once while they wait.
TEST_F(MemoryBudgetTest, AnnouncedLengthsHoldNoBudget) {
    ServerHandle server = StartWithBudget(16 << 20);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<RawTcpPeer>> announcers;
    for (int i = 0; i < 10; ++i) {
        announcers.emplace_back(new RawTcpPeer(port_));
        ASSERT_TRUE(announcers.back()->Ok());
        ASSERT_TRUE(announcers.back()->Send(LittleEndian32(5 << 20)));
    }
    RawTcpPeer honest(port_);
    ASSERT_TRUE(honest.Ok());
    EXPECT_TRUE(Echoes(honest, Frame(std::string((1 << 20) - 4, 'h'))));
    EXPECT_EQ(server->stop(), 0);
}

// Two long messages that together need more than the budget each hold part
// of it and cannot finish: the larger holder is closed with a record, and
// the other then finishes and is answered. The first sends half of its
// frame before the second begins, so that it holds more, and neither holds
// enough to finish alone.
TEST_F(MemoryBudgetTest, PartialMessagesHoldingASpentBudgetDoNotWaitForEver) {
    LogCapture log(false);
    ServerHandle server = StartWithBudget(4 << 20);
    ASSERT_TRUE(server);
    const std::shared_ptr<MemoryBudget> budget = BudgetOf(server);
    const std::string frame = Frame(std::string(3 << 20, 'p'));
    const size_t half = 3 << 19;
    // 0: wait; 1: the second may send its half; 2: both send the rest.
    std::atomic<int> stage{0};
    std::vector<int> answered(2, 0);
    std::vector<std::thread> peers;
    for (int p = 0; p < 2; ++p)
        peers.emplace_back([&, p] {
            RawTcpPeer peer(port_);
            peer.SetSendTimeout(20000);
            WaitFor([&] { return stage.load() >= p; });
            const bool sent = peer.Send(frame.substr(0, half));
            WaitFor([&] { return stage.load() == 2; });
            answered[static_cast<size_t>(p)] =
                sent && peer.Send(frame.substr(half)) && peer.Receive(frame.size()) == frame ? 1 : 0;
        });
    EXPECT_TRUE(WaitFor([&] { return budget->charged() >= (2u << 20); }));
    stage = 1;
    // The second has taken what the budget had left.
    EXPECT_TRUE(WaitFor([&] { return budget->charged() >= (7u << 19); }));
    stage = 2;
    for (std::thread& t : peers) t.join();
    EXPECT_EQ(answered[0], 0);
    EXPECT_EQ(answered[1], 1);
    EXPECT_EQ(log.Count("the largest partial message of a spent memory budget", "Warning"), 1u);
    EXPECT_EQ(server->stop(), 0);
}

// With a deadline, a long upload at well over the granted rate finishes
// however long it takes, while a peer that sends a byte now and then is cut
// near the deadline with a record naming the limit and the bytes that came.
TEST_F(MemoryBudgetTest, DeadlineGrantsASteadyUploadItsTimeAndCutsATrickler) {
    LogCapture log(false);
    ZELNetServerLimits limits;
    limits.message_deadline_ms = 300;
    ServerHandle server = Start(limits);
    ASSERT_TRUE(server);
    const std::string upload = Frame(std::string(2 << 20, 'u'));
    RawTcpPeer uploader(port_);
    RawTcpPeer trickler(port_);
    ASSERT_TRUE(uploader.Ok());
    ASSERT_TRUE(trickler.Ok());
    const std::string trickle = Frame(std::string(1000, 't'));
    const size_t piece = 32 << 10;
    for (size_t at = 0; at < upload.size(); at += piece) {
        ASSERT_TRUE(uploader.Send(upload.substr(at, piece)));
        trickler.Send(trickle.substr(at / piece, 1));
        // About 1.6 MB a second: the upload takes longer than the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(uploader.Receive(upload.size()) == upload);
    EXPECT_TRUE(trickler.SeesServerClose());
    EXPECT_TRUE(WaitFor([&] { return log.Count("a message past its deadline", "Warning") == 1; }));
    EXPECT_EQ(log.Count("300 ms and 65536 bytes a second;", "Warning"), 1u);
    EXPECT_EQ(server->stop(), 0);
}

// A message that waits for memory the server cannot give is held back by
// the server, not late: it waits well past its deadline without being
// closed, and is answered once the budget frees, here when the stalled
// holder of the budget is closed as the largest partial message. The
// holder's deadline grants it its many bytes' time at the minimum rate; the
// waiting message, charged whole once its length is known, has had almost
// no bytes read, so its own deadline is close to the bare limit.
TEST_F(MemoryBudgetTest, TimeWaitingForTheBudgetIsNotCountedAgainstTheDeadline) {
    LogCapture log(false);
    ZELNetServerLimits limits;
    limits.memory_budget = 16 << 20;
    limits.message_deadline_ms = 100;
    ServerHandle server = Start(limits, 1, 1 << 20);
    ASSERT_TRUE(server);
    const std::shared_ptr<MemoryBudget> budget = BudgetOf(server);
    const std::string holder_frame = Frame(std::string((15 << 20) - 1024, 'q'));
    const size_t holder_sent = 29 << 19;
    RawTcpPeer holder(port_);
    ASSERT_TRUE(holder.Ok());
    ASSERT_TRUE(holder.Send(holder_frame.substr(0, holder_sent)));
    ASSERT_TRUE(WaitFor([&] { return budget->charged() >= holder_sent; }));
    RawTcpPeer honest(port_);
    ASSERT_TRUE(honest.Ok());
    const std::string request = Frame(std::string((1 << 20) - 4, 'h'));
    EXPECT_TRUE(Echoes(honest, request));
    EXPECT_EQ(log.Count("a message past its deadline"), 0u);
    EXPECT_EQ(log.Count("the largest partial message of a spent memory budget", "Warning"), 1u);
    EXPECT_TRUE(holder.SeesServerClose());
    EXPECT_EQ(server->stop(), 0);
}

// A message that waits for memory an unread reply holds is not taken for a
// partial message that spends the budget: it waits, with no close, until
// the reply is gone (here closed below its minimum rate) and is answered.
// Its size is chosen so that it cannot finish while the reply is charged,
// whatever the socket buffers took of the reply.
TEST_F(MemoryBudgetTest, MessageWaitingForAQueuedReplyIsNotClosedForTheBudget) {
    LogCapture log(false);
    ServerHandle server = StartWithBudget(16 << 20);
    ASSERT_TRUE(server);
    const std::shared_ptr<MemoryBudget> budget = BudgetOf(server);
    RawTcpPeer unread(port_);
    ASSERT_TRUE(unread.Ok());
    ASSERT_TRUE(unread.Send(Frame(std::string(14 << 20, 'q'))));
    ASSERT_TRUE(WaitFor([&] { return budget->replies().charged() >= (4u << 20); }));
    const uint64_t queued = budget->replies().charged();
    RawTcpPeer honest(port_);
    ASSERT_TRUE(honest.Ok());
    EXPECT_TRUE(Echoes(honest, Frame(std::string(budget->largestHolder() - queued + (1 << 20), 'h'))));
    EXPECT_EQ(log.Count("a reply below its minimum rate", "Warning"), 1u);
    EXPECT_EQ(log.Count("Closing the connection", "Warning"), 1u);
    EXPECT_EQ(server->stop(), 0);
}

// Growth steps of a long message cannot spend the part of the budget kept
// for short ones, however small each step is; partial short messages cannot
// spend the last part, kept for new messages' first rooms.
TEST(MemoryBudgetReserve, KeptForShortAndNewMessagesWhateverTheStep) {
    MemoryBudget budget(16 << 20);
    ASSERT_TRUE(budget.tryCharge(budget.largestHolder()));
    EXPECT_FALSE(budget.tryCharge(MemoryBudget::kSmallCharge, 10 << 20));
    while (budget.tryCharge(MemoryBudget::kSmallCharge, MemoryBudget::kSmallCharge)) {
    }
    EXPECT_FALSE(budget.tryCharge(MemoryBudget::kNewMessageCharge, MemoryBudget::kSmallCharge));
    EXPECT_TRUE(budget.tryCharge(MemoryBudget::kNewMessageCharge, MemoryBudget::kNewMessageCharge));
    EXPECT_EQ(budget.limit() - budget.charged() + MemoryBudget::kNewMessageCharge, budget.limit() / 32);
}

}  // namespace
