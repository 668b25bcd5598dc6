// What a reactor's connection says it waits for, over loopback pairs, in
// each state its loop meets: the answer each pass applies to its select sets.
#include <memory>
#include <string>

#include "MemoryBudget.h"
#include "ServerConnection.h"
#include "ServerTestSupport.h"
#include "StrongPtr.h"
#include "TestSupport.h"

namespace r7test {
namespace {

using Interest = ServerConnection::Interest;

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
         [](ServerConnection& c, SocketPair&) {
             const std::string reply = Frame(std::string(8 << 20, 'r'));
             unsigned int written = 0;
             c.setInDispatch(true);
             const bool queued =
                 c.Write(reply.data(), static_cast<unsigned int>(reply.size()), &written) == 0;
             c.setInDispatch(false);
             return queued && c.hasOutput();
         },
         Interest::Writable, false, true},
        {"closed by its host with a reply queued",
         [](ServerConnection& c, SocketPair&) {
             const std::string reply = Frame(std::string(8 << 20, 'r'));
             unsigned int written = 0;
             c.setInDispatch(true);
             const bool queued =
                 c.Write(reply.data(), static_cast<unsigned int>(reply.size()), &written) == 0;
             c.setInDispatch(false);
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
    const std::string reply = Frame(std::string(8 << 20, 'r'));
    unsigned int written = 0;
    connection->setInDispatch(true);
    ASSERT_EQ(connection->Write(reply.data(), static_cast<unsigned int>(reply.size()), &written), 0);
    connection->setInDispatch(false);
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
