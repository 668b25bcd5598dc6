// What a reactor's connection says it waits for and what its loop must do
// with its input, over loopback pairs, in each state its loop meets.
#include <functional>
#include <memory>
#include <string>

#include "BinaryCollectionMessage.h"
#include "MemoryBudget.h"
#include "ServerConnection.h"
#include "ServerTestSupport.h"
#include "StrongPtr.h"
#include "TestSupport.h"

namespace r7test {
namespace {

using Interest = ServerConnection::Interest;
using Act = ServerConnection::Verdict::Act;
using Intake = ZELNetConnection::Intake;

class ServerConnectionTest : public ServerTest {
protected:
    KorBase::StrongPtr<ServerConnection> Buffered(SocketPair& pair) {
        EXPECT_TRUE(MakeTcpPair(pair));
        KorBase::StrongPtr<ServerConnection> connection(new ServerConnection(
            pair.library, reinterpret_cast<const sockaddr*>(&pair.library_peer), ZEL_PROTOCOL_TCP));
        pair.ForgetLibrary();
        connection->bufferThrough(budget_);
        return connection;
    }
    // Receives until the buffer holds iBytes.
    static bool ReceiveUntil(ServerConnection& connection, uint64_t iBytes) {
        return WaitFor([&] {
            connection.receiveAvailable();
            return connection.bufferedBytes() >= iBytes;
        });
    }
    // Writes in Dispatch a reply too large for the socket, so that its rest
    // is queued; whether the write took it.
    static bool QueueLargeReply(ServerConnection& connection) {
        const std::string reply = Frame(std::string(8 << 20, 'r'));
        unsigned int written = 0;
        connection.setInDispatch(true);
        const bool queued =
            connection.Write(reply.data(), static_cast<unsigned int>(reply.size()), &written) == 0;
        connection.setInDispatch(false);
        return queued;
    }
    std::shared_ptr<MemoryBudget> budget_ = std::make_shared<MemoryBudget>(MemoryBudget::kDefaultLimit);
};

TEST_F(ServerConnectionTest, SaysWhatItWaitsForInEachState) {
    struct Case {
        const char* name;
        // Brings the connection into the state; false when that failed.
        bool (*prepare)(ServerConnection&, SocketPair&);
        Interest interest;
        bool ready;
        bool timed;
    } cases[] = {
        {"nothing buffered", [](ServerConnection&, SocketPair&) { return true; }, Interest::Readable, false,
         false},
        {"a whole message buffered",
         [](ServerConnection& c, SocketPair& p) {
             return SendAll(p.peer, Frame("whole")) && ReceiveUntil(c, Frame("whole").size());
         },
         Interest::Nothing, true, false},
        {"a partial message under a receive time-out",
         [](ServerConnection& c, SocketPair& p) {
             return c.SetTimeOut(500) == 0 && SendAll(p.peer, Frame("partial").substr(0, 6)) &&
                    ReceiveUntil(c, 6);
         },
         Interest::Readable, false, true},
        {"a reply queued",
         [](ServerConnection& c, SocketPair&) { return QueueLargeReply(c) && c.hasOutput(); },
         Interest::Writable, false, true},
        {"closed by its host with a reply queued",
         [](ServerConnection& c, SocketPair&) {
             const bool queued = QueueLargeReply(c);
             c.Close();
             return queued && c.isClosing();
         },
         Interest::Writable, false, true},
        {"refused by the budget",
         [](ServerConnection& c, SocketPair&) {
             c.noteIntake(ZELNetConnection::Intake::OverBudget, 0);
             return c.waitsForBudget();
         },
         Interest::Memory, false, false},
        {"reading a balancer's header",
         [](ServerConnection& c, SocketPair&) {
             c.reads_proxy_header = true;
             return true;
         },
         Interest::Readable, false, true},
        {"a raw protocol's input buffered",
         [](ServerConnection& c, SocketPair& p) {
             c.raw_input = true;
             return SendAll(p.peer, "HELLO\r\n") && ReceiveUntil(c, 7);
         },
         Interest::Readable, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A budget of its own: no refund of an earlier case counts.
        budget_ = std::make_shared<MemoryBudget>(MemoryBudget::kDefaultLimit);
        SocketPair pair;
        KorBase::StrongPtr<ServerConnection> connection = Buffered(pair);
        ASSERT_TRUE(c.prepare(*connection, pair));
        const ServerConnection::Wants wants = connection->waitsFor(budget_->refunds(), 0);
        EXPECT_EQ(static_cast<int>(wants.interest), static_cast<int>(c.interest));
        EXPECT_EQ(wants.ready, c.ready);
        EXPECT_EQ(wants.timed, c.timed);
        connection->closeNow();
    }
}

// A connection the budget refused is read again once memory has come back,
// and the time it was held back is not counted against its message.
TEST_F(ServerConnectionTest, RefusedByTheBudgetReadsAgainOnceMemoryComesBack) {
    SocketPair pair;
    KorBase::StrongPtr<ServerConnection> connection = Buffered(pair);
    ASSERT_TRUE(SendAll(pair.peer, Frame("partial").substr(0, 6)));
    ASSERT_TRUE(ReceiveUntil(*connection, 6));
    const int64_t started = connection->messageStartedAt();
    connection->noteIntake(ZELNetConnection::Intake::OverBudget, budget_->refunds());
    EXPECT_EQ(static_cast<int>(connection->waitsFor(budget_->refunds(), 1000).interest),
              static_cast<int>(Interest::Memory));
    // Memory comes back: another holder gives its storage up.
    {
        SocketPair other_pair;
        KorBase::StrongPtr<ServerConnection> other = Buffered(other_pair);
        ASSERT_TRUE(SendAll(other_pair.peer, "x"));
        ASSERT_TRUE(ReceiveUntil(*other, 1));
        other->closeNow();
    }
    const ServerConnection::Wants wants = connection->waitsFor(budget_->refunds(), 4000);
    EXPECT_EQ(static_cast<int>(wants.interest), static_cast<int>(Interest::Readable));
    EXPECT_FALSE(connection->waitsForBudget());
    // The 3 s it was held back move its message's start.
    EXPECT_EQ(connection->messageStartedAt(), started + 3000);
    connection->closeNow();
}

// The deadlines, read on the clock the loop passes in: a partial message's
// receive time-out, its deadline with the time its bytes earn at the
// minimum rate, and a queued reply's send time-out and minimum rate.
TEST_F(ServerConnectionTest, DeadlinesFallDueOnTheClockGiven) {
    SocketPair pair;
    KorBase::StrongPtr<ServerConnection> connection = Buffered(pair);
    ASSERT_EQ(connection->SetTimeOut(500), 0);
    ASSERT_TRUE(SendAll(pair.peer, Frame("partial").substr(0, 6)));
    ASSERT_TRUE(ReceiveUntil(*connection, 6));
    const int64_t still = connection->inputStillSince();
    EXPECT_FALSE(connection->partialOverdue(still + 499));
    EXPECT_TRUE(connection->partialOverdue(still + 500));
    // 1000 ms, and 6 ms more for the 6 bytes at 1000 bytes a second.
    const int64_t started = connection->messageStartedAt();
    std::string detail;
    EXPECT_FALSE(connection->messageOverdue(started + 1006, 1000, 1000, &detail));
    EXPECT_TRUE(connection->messageOverdue(started + 1007, 1000, 1000, &detail));
    EXPECT_EQ(detail, "1000 ms and 1000 bytes a second; 6 bytes came");
    EXPECT_FALSE(connection->messageOverdue(started + 100000, 0, 1000, &detail));
    connection->closeNow();
}

TEST_F(ServerConnectionTest, QueuedReplyFallsDueBelowItsPaceOrPastItsSendTimeOut) {
    SocketPair pair;
    KorBase::StrongPtr<ServerConnection> connection = Buffered(pair);
    ASSERT_TRUE(QueueLargeReply(*connection));
    ASSERT_TRUE(connection->hasOutput());
    // The peer reads nothing: the first window ends below the minimum rate.
    CloseReason reason = CloseReason::LengthOutOfRange;
    const int64_t t0 = connection->outputStillSince();
    EXPECT_FALSE(connection->replyOverdue(t0, &reason));
    EXPECT_FALSE(connection->replyOverdue(t0 + ServerConnection::kReplyPaceWindowMs - 1, &reason));
    EXPECT_TRUE(connection->replyOverdue(t0 + ServerConnection::kReplyPaceWindowMs, &reason));
    EXPECT_EQ(reason, CloseReason::ReplyBelowMinimumRate);
    // With a send time-out, a reply that moves no byte for it is due first.
    connection->replyGone();
    ASSERT_EQ(connection->SetTimeOut(-1000), 0);
    EXPECT_FALSE(connection->replyOverdue(t0 + 999, &reason));
    EXPECT_TRUE(connection->replyOverdue(t0 + 1000, &reason));
    EXPECT_EQ(reason, CloseReason::ReplyPastSendTimeout);
    connection->closeNow();
}

// Which step a buffered pass runs for a connection, by where it is in its life.
TEST_F(ServerConnectionTest, SaysWhichStepItsPassRuns) {
    using Stage = ServerConnection::Stage;
    struct Case {
        const char* name;
        void (*prepare)(ServerConnection&);
        Stage stage;
    } cases[] = {
        {"accepted", [](ServerConnection&) {}, Stage::Messages},
        {"reading a balancer's header", [](ServerConnection& c) { c.reads_proxy_header = true; },
         Stage::ProxyHeader},
        {"gone raw", [](ServerConnection& c) { c.raw_input = true; }, Stage::Raw},
        {"closed by its host with a reply queued",
         [](ServerConnection& c) {
             QueueLargeReply(c);
             c.Close();
         },
         Stage::Closing},
        {"closed by its host with nothing queued", [](ServerConnection& c) { c.Close(); },
         Stage::ClosedByHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        KorBase::StrongPtr<ServerConnection> connection = Buffered(pair);
        c.prepare(*connection);
        EXPECT_EQ(static_cast<int>(connection->stage()), static_cast<int>(c.stage));
        connection->closeNow();
    }
}

// What the loop must do with a buffered connection once a pass's events
// are handled: the reason and counter of each close, and the counter a
// dispatch's close is counted in.
TEST_F(ServerConnectionTest, JudgesWhatTheLoopDoesWithItsInput) {
    using Counter = uint64_t ZELNetThreadCounters::*;
    const std::string bad_block = [] {
        const CollectionHeader header = CollectionMessage::MakeHeader(1);
        return std::string(reinterpret_cast<const char*>(&header), sizeof header) + LittleEndian32(2);
    }();
    struct Case {
        const char* name;
        // Brings the connection into the state; false when that failed.
        std::function<bool(ServerConnection&, SocketPair&)> prepare;
        Intake intake;
        // The steady clock the verdict is asked at.
        int64_t (*clock)(ServerConnection&);
        Act act;
        CloseReason reason;
        const char* detail;
        bool unusable;
        Counter counter;
        bool raw;
    };
    const auto none = [](ServerConnection&, SocketPair&) { return true; };
    const auto sent = [](const std::string& bytes) {
        return [bytes](ServerConnection& c, SocketPair& p) {
            return SendAll(p.peer, bytes) && ReceiveUntil(c, bytes.size());
        };
    };
    const auto partial = [](ServerConnection& c, SocketPair& p) {
        return c.SetTimeOut(500) == 0 && SendAll(p.peer, Frame("partial").substr(0, 6)) && ReceiveUntil(c, 6);
    };
    const auto queued = [](ServerConnection& c, SocketPair&) { return QueueLargeReply(c) && c.hasOutput(); };
    const auto at_start = [](ServerConnection&) -> int64_t { return 0; };
    const auto before_receive_time_out = [](ServerConnection& c) { return c.inputStillSince() + 499; };
    const auto at_receive_time_out = [](ServerConnection& c) { return c.inputStillSince() + 500; };
    const auto reply_queued = [](ServerConnection& c) { return c.outputStillSince(); };
    const auto pace_window_over = [](ServerConnection& c) {
        return c.outputStillSince() + ServerConnection::kReplyPaceWindowMs;
    };
    const Counter by_dispatcher = &ZELNetThreadCounters::closed_by_dispatcher;
    // The reason a verdict that neither closes nor follows bad input leaves as it was.
    const CloseReason any = CloseReason::LengthOutOfRange;
    const Case cases[] = {
        {"nothing came", none, Intake::Nothing, at_start, Act::Keep, any, "", false, by_dispatcher, false},
        {"a receive the budget refused", none, Intake::Refused, at_start, Act::Close,
         CloseReason::RefusedAllocation, "", false, by_dispatcher, false},
        {"its peer gone", none, Intake::PeerGone, at_start, Act::Dispatch, any, "", false,
         &ZELNetThreadCounters::closed_by_peer, false},
        {"a whole message", sent(Frame("whole")), Intake::Received, at_start, Act::Dispatch, any, "", false,
         by_dispatcher, false},
        {"a partial message within its receive time-out", partial, Intake::Received, before_receive_time_out,
         Act::Keep, any, "", false, by_dispatcher, false},
        {"a partial message past its receive time-out", partial, Intake::Nothing, at_receive_time_out,
         Act::Close, CloseReason::MessagePastReceiveTimeout, "", false, by_dispatcher, false},
        {"a message the budget can never hold", sent(LittleEndian32(8 << 20) + "ab"), Intake::Received,
         at_start, Act::Close, CloseReason::MessagePastBudget, "8388608 bytes, the budget 1048576", false,
         by_dispatcher, false},
        {"first bytes that cannot begin a frame", sent("HELLO\r\n"), Intake::Received, at_start,
         Act::Dispatch, any, "", false, by_dispatcher, true},
        {"a length out of range after a framed message",
         [](ServerConnection& c, SocketPair& p) {
             c.noteFramed();
             return SendAll(p.peer, "HELLO\r\n") && ReceiveUntil(c, 7);
         },
         Intake::Received, at_start, Act::Dispatch, CloseReason::LengthOutOfRange, "", true,
         &ZELNetThreadCounters::closed_bad_length, false},
        {"a collection's bad block length", sent(bad_block), Intake::Received, at_start, Act::Dispatch,
         CloseReason::BadBlockLength, "", true, &ZELNetThreadCounters::closed_bad_block, false},
        {"a reply queued, within its pace", queued, Intake::Nothing, reply_queued, Act::Keep, any, "", false,
         by_dispatcher, false},
        {"a reply queued, below its pace",
         [queued](ServerConnection& c, SocketPair& p) {
             CloseReason reason;
             // The pass that first sees it queued starts its pace's window.
             return queued(c, p) && !c.replyOverdue(c.outputStillSince(), &reason);
         },
         Intake::Nothing, pace_window_over, Act::Close, CloseReason::ReplyBelowMinimumRate, "", false,
         by_dispatcher, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Small enough that a large announced message can never fit.
        budget_ = std::make_shared<MemoryBudget>(1 << 20);
        SocketPair pair;
        KorBase::StrongPtr<ServerConnection> connection = Buffered(pair);
        ASSERT_TRUE(c.prepare(*connection, pair));
        const ServerConnection::Verdict verdict =
            connection->judgeBuffered(c.intake, *budget_, c.clock(*connection));
        EXPECT_EQ(static_cast<int>(verdict.act), static_cast<int>(c.act));
        EXPECT_EQ(verdict.reason, c.reason);
        EXPECT_EQ(verdict.detail, c.detail);
        EXPECT_EQ(verdict.unusable, c.unusable);
        EXPECT_TRUE(verdict.close_counter == c.counter);
        EXPECT_EQ(connection->raw_input, c.raw);
        connection->closeNow();
    }
}

// First bytes that cannot begin a frame make a raw protocol's connection;
// the same bytes after a framed message are bad input, not a protocol.
TEST_F(ServerConnectionTest, OnlyFirstBytesThatCannotBeginAFrameTurnItRaw) {
    using Message = ConnectionInput::Message;
    SocketPair first_pair;
    KorBase::StrongPtr<ServerConnection> first = Buffered(first_pair);
    EXPECT_FALSE(first->turnsRaw(Message::BadBlockLength));
    EXPECT_TRUE(first->turnsRaw(Message::LengthOutOfRange));
    EXPECT_TRUE(first->raw_input);
    SocketPair framed_pair;
    KorBase::StrongPtr<ServerConnection> framed = Buffered(framed_pair);
    framed->noteFramed();
    EXPECT_FALSE(framed->turnsRaw(Message::LengthOutOfRange));
    EXPECT_FALSE(framed->raw_input);
    first->closeNow();
    framed->closeNow();
}

}  // namespace
}  // namespace r7test
