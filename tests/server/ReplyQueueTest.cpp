// A stream server's replies go through one queue per connection: what Write
// reported as sent reaches the peer whole and once, whoever wrote it and
// however the connection ends, and no reply holds a network thread, whether
// the host writes in Dispatch or from a thread of its own; nor does a host
// thread's read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BinaryCollection.h"
#include "EchoChecks.h"
#include "HeldChannel.h"
#include "RawTcpPeer.h"
#include "ServerTestSupport.h"
#include "StrongPtr.h"
#include "ThreadState.h"

using namespace r7test;

namespace {

constexpr int kTcp = 1;
constexpr unsigned int kBigReply = 16u << 20;
constexpr int kTaggedFrames = 150;  // per writer

// The seq-th frame of a writer: its tag, the number and a fill of the tag
// whose length varies from frame to frame, some frames past a socket's
// buffer, so that a frame cut, doubled or mixed with another shows.
std::string TaggedFrame(char tag, int seq) {
    const std::string number = std::to_string(1000000 + seq);
    return Frame(std::string(1, tag) + number + std::string(100 + (seq * 7919) % 90000, tag));
}

// The seq-th collection message of a host thread: blocks of its tag and
// number whose sizes vary, each a run of its own on the wire, so that a
// message split by another writer's bytes shows.
std::vector<std::string> TaggedBlocks(int seq) {
    return {"c" + std::to_string(1000000 + seq), std::string(100 + (seq * 7919) % 90000, 'c'), "",
            std::string(seq % 7, 'x')};
}

// Answers each frame with a reply of kBigReply bytes (a frame whose every
// 8 bytes spell their own place, so that a byte cut, doubled or moved shows), then
// does what the request's payload says: "keep" keeps the connection,
// "fail" returns 1, "close" calls Close; "timeout" first sets a send
// time-out of 300 ms. "hold" keeps the channel for the test's own thread
// and answers with a short frame, "ping" answers with the same frame and
// "bye" with one of its own before it calls Close; "burst" answers with
// kTaggedFrames frames tagged 'd' instead of the big reply.
class BigReplyHost : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel* iChannel) override {
        char* buffer = nullptr;
        unsigned int size = 0;
        if (iChannel->Read(&buffer, 0, &size) != 0) return 1;
        const std::string payload(buffer + 4, size - 4);
        ::operator delete(buffer);
        ++dispatches_;
        unsigned int written = 0;
        if (payload == "hold") {
            held_.Keep(iChannel);
            const std::string ok = Frame("ok");
            return iChannel->Write(ok.data(), static_cast<unsigned int>(ok.size()), &written);
        }
        if (payload == "ping") {
            const std::string pong = Frame("ping");
            return iChannel->Write(pong.data(), static_cast<unsigned int>(pong.size()), &written);
        }
        if (payload == "bye") {
            const std::string bye = Frame("bye");
            const int status = iChannel->Write(bye.data(), static_cast<unsigned int>(bye.size()), &written);
            iChannel->Close();
            return status;
        }
        if (payload == "burst") {
            for (int seq = 0; seq < kTaggedFrames; ++seq) {
                const std::string frame = TaggedFrame('d', seq);
                const int status =
                    iChannel->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written);
                if (status != 0) return status;
            }
            return 0;
        }
        if (payload == "timeout" && iChannel->SetTimeOut(-300) != 0) return 1;
        const int status = iChannel->Write(Reply().data(), kBigReply, &written);
        if (status != 0) return status;
        if (payload == "fail") return 1;
        if (payload == "close") iChannel->Close();
        return 0;
    }
    static const std::string& Reply() {
        static const std::string reply = Frame(NumberedBytes(kBigReply - 4));
        return reply;
    }
    int Dispatches() const { return dispatches_.load(); }
    KorBase::StrongPtr<ZELChannel> Held() { return held_.Get(); }
    void Forget() { held_.Forget(); }

private:
    std::atomic<int> dispatches_{0};
    HeldChannel held_;
};

// The big reply written to a kept connection from a thread of the test's
// own, as a host's thread outside Dispatch writes; Status() is -1 while the
// Write runs.
class HostThreadWrite {
public:
    explicit HostThreadWrite(KorBase::StrongPtr<ZELChannel> iChannel)
        : channel_(std::move(iChannel)), thread_([this] {
              unsigned int written = 0;
              status_ = channel_->Write(BigReplyHost::Reply().data(), kBigReply, &written);
          }) {}
    ~HostThreadWrite() { Join(); }
    HostThreadWrite(const HostThreadWrite&) = delete;
    HostThreadWrite& operator=(const HostThreadWrite&) = delete;
    int Status() const { return status_.load(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    KorBase::StrongPtr<ZELChannel> channel_;
    std::atomic<int> status_{-1};
    // Last: it starts once the others are in place.
    std::thread thread_;
};

// Bytes a peer got before a cut: the big reply's start, none doubled or moved.
testing::AssertionResult IsTheReplysStart(const std::string& received) {
    if (BigReplyHost::Reply().compare(0, received.size(), received) == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the " << received.size() << " bytes before the end are not the reply's start";
}

class ReplyQueueTest : public ServerTest {
protected:
    void TearDown() override {
        host_.Forget();
        ServerTest::TearDown();
    }
    ServerHandle Start(const ZELNetServerLimits& limits = ZELNetServerLimits{}) {
        int status = 0;
        ServerHandle server = StartServer(host_, kTcp, 1, port_, &status, nullptr, &limits);
        EXPECT_TRUE(server) << ZELNetStatusText(status);
        return server;
    }
    // The reader's connection, kept by the host for a thread of the test's own.
    KorBase::StrongPtr<ZELChannel> Hold(RawTcpPeer& reader) {
        if (!reader.Ok() || !reader.Send(Frame("hold")) || reader.Receive(Frame("ok").size()) != Frame("ok"))
            return KorBase::StrongPtr<ZELChannel>();
        return host_.Held();
    }
    // A frame of the payload sent, and its one-frame answer back.
    static bool Pings(RawTcpPeer& peer) {
        return peer.Send(Frame("ping")) && peer.Receive(Frame("ping").size()) == Frame("ping");
    }
    BigReplyHost host_;
    int port_ = 0;
};

// A reply the host wrote before it ended the connection reaches a peer
// that reads it only afterwards, whole, and then the connection ends: the
// host's Close and a Dispatch that returns 1 let queued bytes go first.
TEST_F(ReplyQueueTest, ReplyWrittenBeforeTheCloseArrivesWholeThenTheEnd) {
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    for (const char* ending : {"fail", "close"}) {
        SCOPED_TRACE(ending);
        RawTcpPeer peer(port_);
        ASSERT_TRUE(peer.Ok());
        const int before = host_.Dispatches();
        ASSERT_TRUE(peer.Send(Frame(ending)));
        ASSERT_TRUE(WaitFor([&] { return host_.Dispatches() > before; }));
        EXPECT_TRUE(peer.Receive(kBigReply) == BigReplyHost::Reply());
        EXPECT_TRUE(peer.NextReceiveSeesEnd());
    }
    EXPECT_EQ(server->stop(), 0);
}

// While its reply waits for the peer, the server reads nothing of it: the
// idle seconds do not run. A silent neighbour that connected after the
// reply was queued is closed as idle, and the reader still gets its reply
// whole.
TEST_F(ReplyQueueTest, ConnectionWithAQueuedReplyIsNotIdle) {
    ZELNetServerLimits limits;
    limits.idle_timeout_seconds = 1;
    ServerHandle server = Start(limits);
    ASSERT_TRUE(server);
    RawTcpPeer reader(port_);
    ASSERT_TRUE(reader.Ok());
    ASSERT_TRUE(reader.Send(Frame("keep")));
    ASSERT_TRUE(WaitFor([&] { return host_.Dispatches() == 1; }));
    RawTcpPeer silent(port_);
    ASSERT_TRUE(silent.Ok());
    ASSERT_TRUE(silent.NextReceiveSeesEnd());
    EXPECT_TRUE(reader.Receive(kBigReply) == BigReplyHost::Reply());
    EXPECT_TRUE(Pings(reader));
    EXPECT_EQ(server->stop(), 0);
}

// A reply the budget cannot take is kept beyond it rather than sent while
// its peer reads: the one network thread answers a neighbour while the
// reader takes nothing, and the reader then gets its reply whole.
TEST_F(ReplyQueueTest, ReplyPastTheBudgetLeavesTheThreadToNeighbours) {
    ZELNetServerLimits limits;
    limits.memory_budget = 1 << 20;
    ServerHandle server = Start(limits);
    ASSERT_TRUE(server);
    RawTcpPeer reader(port_);
    RawTcpPeer neighbour(port_);
    ASSERT_TRUE(reader.Ok());
    ASSERT_TRUE(neighbour.Ok());
    ASSERT_TRUE(reader.Send(Frame("keep")));
    ASSERT_TRUE(WaitFor([&] { return host_.Dispatches() == 1; }));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Pings(neighbour));
    EXPECT_TRUE(reader.Receive(kBigReply) == BigReplyHost::Reply());
    EXPECT_EQ(server->stop(), 0);
}

// A host thread's Write to a peer that does not read waits, as the design's
// blocking write does, but holds only its own connection: the network
// thread answers a neighbour meanwhile, and the Write returns once the
// peer reads.
TEST_F(ReplyQueueTest, HostThreadWriteToASlowReaderHoldsNoNetworkThread) {
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    RawTcpPeer reader(port_);
    RawTcpPeer neighbour(port_);
    ASSERT_TRUE(neighbour.Ok());
    KorBase::StrongPtr<ZELChannel> channel = Hold(reader);
    ASSERT_TRUE(channel);
    HostThreadWrite write(channel);
    // Its first bytes show the write under way; the rest cannot fit in the
    // sockets' buffers, so it waits on the peer while the neighbour asks.
    const size_t first = 65536;
    std::string received = reader.Receive(first);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Pings(neighbour));
    EXPECT_EQ(write.Status(), -1) << "the write ended before its peer read";
    received += reader.Receive(kBigReply - first);
    EXPECT_TRUE(received == BigReplyHost::Reply());
    write.Join();
    EXPECT_EQ(write.Status(), 0);
    EXPECT_TRUE(Pings(reader));
    EXPECT_EQ(server->stop(), 0);
}

// A host thread's Write with no send time-out, to a peer that reads
// nothing, holds its connection's write lock for good. When the server
// closes that connection itself (its partial message passes the deadline,
// or the peer is idle past the idle time), the close ends the Write with a
// failure instead of waiting for it, and the network thread goes on
// serving others.
TEST_F(ReplyQueueTest, ServersCloseEndsAHostThreadsStuckWrite) {
    struct Case {
        const char* close;
        ZELNetServerLimits limits;
        std::string sent;  // by the reader once the write is under way
    };
    ZELNetServerLimits deadline;
    deadline.message_deadline_ms = 300;
    ZELNetServerLimits idle;
    idle.idle_timeout_seconds = 1;
    for (const Case& c :
         {Case{"deadline", deadline, LittleEndian32(1000) + "part"}, Case{"idle", idle, ""}}) {
        SCOPED_TRACE(c.close);
        ServerHandle server = Start(c.limits);
        ASSERT_TRUE(server);
        RawTcpPeer reader(port_);
        KorBase::StrongPtr<ZELChannel> channel = Hold(reader);
        ASSERT_TRUE(channel);
        HostThreadWrite write(channel);
        // No assertion may leave the case while the write runs: its end
        // below is what lets a write the close did not end finish.
        std::string received = reader.Receive(65536);
        EXPECT_EQ(received.size(), 65536u);
        if (!c.sent.empty()) {
            EXPECT_TRUE(reader.Send(c.sent));
        }
        EXPECT_TRUE(WaitFor([&] { return write.Status() != -1; })) << "the close waited for the write";
        EXPECT_NE(write.Status(), 0);
        RawTcpPeer other(port_);
        EXPECT_TRUE(Pings(other));
        // Lets a write the close did not end finish, so that a failure
        // here ends the case instead of hanging it. What came before the
        // end is the reply's start: the cut sent no byte twice nor out of
        // its place.
        received += reader.Receive(kBigReply);
        write.Join();
        EXPECT_LT(received.size(), kBigReply);
        EXPECT_TRUE(IsTheReplysStart(received));
        host_.Forget();
        EXPECT_EQ(server->stop(), 0);
    }
}

// One host thread closes the connection while another's Write of the big
// reply waits on a peer that reads nothing yet. The Close neither holds
// the network thread (the neighbour is answered) nor sends a byte twice or
// out of its place: the peer reads the reply's start, or all of it, and
// then the end; the Write ends however the close left it.
TEST_F(ReplyQueueTest, HostThreadsCloseDuringAnotherThreadsWriteLeavesThePeerTheReplysStart) {
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    RawTcpPeer reader(port_);
    RawTcpPeer neighbour(port_);
    ASSERT_TRUE(neighbour.Ok());
    KorBase::StrongPtr<ZELChannel> channel = Hold(reader);
    ASSERT_TRUE(channel);
    HostThreadWrite write(channel);
    // No assertion may leave the test while the write runs: the reading
    // below is what lets it finish.
    std::string received = reader.Receive(65536);
    EXPECT_EQ(received.size(), 65536u);
    std::thread closer([&] { channel->Close(); });
    EXPECT_TRUE(Pings(neighbour)) << "the close held the network thread";
    received += reader.Receive(kBigReply);
    closer.join();
    write.Join();
    EXPECT_NE(write.Status(), -1);
    EXPECT_LE(received.size(), kBigReply);
    EXPECT_TRUE(IsTheReplysStart(received));
    EXPECT_TRUE(reader.NextReceiveSeesEnd());
    EXPECT_EQ(server->stop(), 0);
}

// A queued reply that moves no byte for the connection's send time-out
// closes it with one Warning naming the reason and the peer, as a blocking
// write would have timed out; the neighbour stays.
TEST_F(ReplyQueueTest, QueuedReplyPastItsSendTimeOutClosesWithARecord) {
    LogCapture log(false);
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    RawTcpPeer stuck(port_);
    RawTcpPeer neighbour(port_);
    ASSERT_TRUE(stuck.Ok());
    ASSERT_TRUE(neighbour.Ok());
    ASSERT_TRUE(stuck.Send(Frame("timeout")));
    ASSERT_TRUE(WaitFor([&] { return log.Count("a reply past its send time-out", "Warning") == 1; }));
    EXPECT_EQ(log.Count("127.0.0.1:", "Warning"), 1u);
    const std::string received = stuck.Receive(kBigReply);
    EXPECT_LT(received.size(), kBigReply);
    EXPECT_TRUE(IsTheReplysStart(received));
    EXPECT_TRUE(stuck.SeesServerClose());
    EXPECT_TRUE(Pings(neighbour));
    EXPECT_EQ(server->stop(), 0);
}

// A queued reply that its peer takes more slowly than the minimum reply
// rate closes the connection with one Warning naming the reason and the
// peer, so that a reader taking a few bytes now and then cannot keep memory
// for ever; a reader on the same thread that takes its reply at an honest
// pace, for longer than the rate is measured over, gets all of it.
TEST_F(ReplyQueueTest, QueuedReplyBelowTheMinimumRateClosesWithARecord) {
    LogCapture log(false);
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    RawTcpPeer slow(port_);
    RawTcpPeer steady(port_);
    ASSERT_TRUE(slow.Ok());
    ASSERT_TRUE(steady.Ok());
    ASSERT_TRUE(slow.Send(Frame("keep")));
    ASSERT_TRUE(steady.Send(Frame("keep")));
    const auto closed = [&] { return log.Count("a reply below its minimum rate", "Warning") != 0; };
    std::string trickled;
    std::thread trickle([&] {
        // 512 bytes every half second, until the server has had enough.
        for (int i = 0; i < 120 && !closed(); ++i) {
            const std::string piece = slow.Receive(512);
            trickled += piece;
            if (piece.size() != 512) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // About 1.3 MB a second while the slow one is measured, then the rest.
    std::string received;
    const std::string& reply = BigReplyHost::Reply();
    while (received.size() < reply.size()) {
        const std::string piece = steady.Receive(std::min<size_t>(64 << 10, reply.size() - received.size()));
        if (piece.empty()) break;
        received += piece;
        if (!closed()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    trickle.join();
    EXPECT_TRUE(received == reply);
    ASSERT_TRUE(WaitFor(closed));
    EXPECT_EQ(log.Count("a reply below its minimum rate", "Warning"), 1u);
    EXPECT_EQ(log.Count("127.0.0.1:", "Warning"), 1u);
    // The slow reader's bytes, to the end the cut made, are the reply's start.
    trickled += slow.Receive(kBigReply);
    EXPECT_LT(trickled.size(), reply.size());
    EXPECT_TRUE(IsTheReplysStart(trickled));
    EXPECT_TRUE(slow.SeesServerClose());
    EXPECT_TRUE(Pings(steady));
    EXPECT_EQ(server->stop(), 0);
}

// Frames written at once to one connection by two host threads and by
// Dispatch each reach the peer whole, once and in their writer's order,
// mixed with no other: the peer checks every byte of each against its tag
// and number. The writers meet a peer that reads nothing until Dispatch
// has begun, so that their frames wait in the queue and in the sockets
// together.
TEST_F(ReplyQueueTest, FramesOfWritersInAndOutsideDispatchArriveWholeOnceInOrder) {
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    RawTcpPeer reader(port_);
    KorBase::StrongPtr<ZELChannel> channel = Hold(reader);
    ASSERT_TRUE(channel);
    const std::string tags = "abd";
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (const char tag : {'a', 'b'})
        writers.emplace_back([&, tag] {
            for (int seq = 0; seq < kTaggedFrames; ++seq) {
                const std::string frame = TaggedFrame(tag, seq);
                unsigned int written = 0;
                if (channel->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written) != 0)
                    ++failed;
            }
        });
    // No assertion may leave the test while the writers run: the reading
    // below is what lets them finish.
    EXPECT_TRUE(reader.Send(Frame("burst")));
    EXPECT_TRUE(WaitFor([&] { return host_.Dispatches() == 2; }));
    int next[3] = {0, 0, 0};
    for (int i = 0; i < 3 * kTaggedFrames; ++i) {
        const std::string header = reader.Receive(4);
        if (header.size() != 4) break;
        const uint32_t size = static_cast<unsigned char>(header[0]) |
                              static_cast<unsigned char>(header[1]) << 8 |
                              static_cast<unsigned char>(header[2]) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(header[3])) << 24;
        if (size < 12 || size > (1u << 20)) {
            ADD_FAILURE() << "frame " << i << " has a length of " << size;
            break;
        }
        const std::string frame = header + reader.Receive(size - 4);
        const size_t writer = tags.find(frame.size() > 4 ? frame[4] : '?');
        if (writer == std::string::npos) {
            ADD_FAILURE() << "frame " << i << " has no writer's tag";
            break;
        }
        if (frame != TaggedFrame(tags[writer], next[writer])) {
            ADD_FAILURE() << "frame " << i << " is not frame " << next[writer] << " of writer "
                          << tags[writer];
            break;
        }
        ++next[writer];
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failed.load(), 0);
    for (int count : next) EXPECT_EQ(count, kTaggedFrames);
    // A byte sent twice would come before the answer.
    EXPECT_TRUE(Pings(reader));
    EXPECT_EQ(server->stop(), 0);
}

// A host thread's Write waiting on a peer that reads nothing must not hold
// the network thread when that connection's Dispatch writes, or writes and
// closes, too: the neighbour is answered while the reader takes nothing.
// The reader then gets the host thread's reply whole, Dispatch's answer
// behind it, and after a Close the end.
TEST_F(ReplyQueueTest, DispatchBesideAHostThreadsStuckWriteHoldsNoNetworkThread) {
    struct Case {
        const char* request;
        const char* answer;
        bool closes;
    };
    for (const Case& c : {Case{"ping", "ping", false}, Case{"bye", "bye", true}}) {
        SCOPED_TRACE(c.request);
        ServerHandle server = Start();
        ASSERT_TRUE(server);
        RawTcpPeer reader(port_);
        RawTcpPeer neighbour(port_);
        ASSERT_TRUE(neighbour.Ok());
        KorBase::StrongPtr<ZELChannel> channel = Hold(reader);
        ASSERT_TRUE(channel);
        const int dispatched = host_.Dispatches();
        HostThreadWrite write(channel);
        // No assertion may leave the case while the write runs: the reading
        // below is what lets it finish.
        std::string received = reader.Receive(65536);
        EXPECT_TRUE(reader.Send(Frame(c.request)));
        EXPECT_TRUE(WaitFor([&] { return host_.Dispatches() == dispatched + 1; }));
        EXPECT_TRUE(Pings(neighbour)) << "the network thread waited for the host thread's write";
        EXPECT_EQ(write.Status(), -1) << "the write ended before its peer read";
        received += reader.Receive(kBigReply - received.size() + Frame(c.answer).size());
        write.Join();
        EXPECT_EQ(write.Status(), 0);
        EXPECT_TRUE(received == BigReplyHost::Reply() + Frame(c.answer));
        if (c.closes)
            EXPECT_TRUE(reader.NextReceiveSeesEnd());
        else
            EXPECT_TRUE(Pings(reader));
        host_.Forget();
        EXPECT_EQ(server->stop(), 0);
    }
}

// A host thread's Read outside Dispatch, waiting for a frame its peer has
// not sent yet, holds no network thread either: the neighbour is answered
// meanwhile, and the Read then gets the frame whole while the server
// dispatches nothing of that connection in its place.
TEST_F(ReplyQueueTest, HostThreadReadWaitingOnItsPeerHoldsNoNetworkThread) {
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    RawTcpPeer reader(port_);
    RawTcpPeer neighbour(port_);
    ASSERT_TRUE(neighbour.Ok());
    KorBase::StrongPtr<ZELChannel> channel = Hold(reader);
    ASSERT_TRUE(channel);
    const int dispatched = host_.Dispatches();
    std::atomic<int> status{-1};
    std::atomic<pid_t> reader_thread{0};
    std::string frame;
    std::thread read([&] {
        char* buffer = nullptr;
        unsigned int size = 0;
        reader_thread = CurrentThreadId();
        const int result = channel->Read(&buffer, 0, &size);
        if (result == 0) frame.assign(buffer, size);
        ::operator delete(buffer);
        status = result;
    });
    // No assertion may leave the test while the read runs: the frame
    // below is what lets it finish. The frame goes only once the read
    // waits, or the server would dispatch it before the read began.
    EXPECT_TRUE(WaitFor([&] { return reader_thread != 0 && SleepsInTheKernel(reader_thread); }));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Pings(neighbour)) << "the network thread waited for the read";
    EXPECT_EQ(status.load(), -1) << "the read ended before its peer sent";
    EXPECT_TRUE(reader.Send(Frame("late")));
    read.join();
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(frame, Frame("late"));
    EXPECT_TRUE(Pings(reader));
    EXPECT_EQ(host_.Dispatches(), dispatched + 4 + 1);
    EXPECT_EQ(server->stop(), 0);
}

// A collection message goes out as a run per block and length: the runs
// of one message stay together whoever else writes. Collections a host
// thread writes beside the frames Dispatch writes reach the peer each
// whole, once and in their writer's order; the peer reads nothing until
// both writers are under way, so that their runs meet in the queue.
TEST_F(ReplyQueueTest, CollectionsOfAHostThreadBesideFramesOfDispatchArriveWhole) {
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    ClientHandle client = ConnectClient(kTcp, port_);
    ASSERT_TRUE(client);
    client->SetTimeOut(30000);
    ASSERT_TRUE(AsksToBeHeld(*client));
    KorBase::StrongPtr<ZELChannel> channel = host_.Held();
    ASSERT_TRUE(channel);
    std::atomic<int> failed{0};
    std::thread writer([&] {
        for (int seq = 0; seq < kTaggedFrames; ++seq) {
            KorDataType::BinaryCollectionPtr message(KorDataType::CreateBinaryCollection());
            for (const std::string& block : TaggedBlocks(seq))
                message->Add(KorDataType::CreateBinary(block.data(), static_cast<unsigned int>(block.size()),
                                                       nullptr));
            if (channel->Write(message.get()) != 0) ++failed;
        }
    });
    // No assertion may leave the test while the writer runs: the reading
    // below is what lets it finish.
    EXPECT_TRUE(SendFrame(*client, "burst"));
    EXPECT_TRUE(WaitFor([&] { return host_.Dispatches() == 2; }));
    int frames = 0;
    int collections = 0;
    for (int i = 0; i < 2 * kTaggedFrames; ++i) {
        KorDataType::BinaryPtr first;
        KorDataType::BinaryCollectionPtr rest(KorDataType::CreateBinaryCollection());
        unsigned int kind = 0;
        if (client->Read(first, rest, kind) != 0) {
            ADD_FAILURE() << "message " << i << " could not be read";
            break;
        }
        std::vector<std::string> blocks;
        if (first) blocks.emplace_back(first->GetData(), first->GetSize());
        for (int b = 0; b < rest->GetCount(); ++b)
            blocks.emplace_back(rest->GetAt(b)->GetData(), rest->GetAt(b)->GetSize());
        const bool next_frame = kind == 1 && blocks.size() == 1 && blocks[0] == TaggedFrame('d', frames);
        const bool next_collection = kind == 2 && blocks == TaggedBlocks(collections);
        if (!next_frame && !next_collection) {
            ADD_FAILURE() << "message " << i << " (kind " << kind << ", " << blocks.size()
                          << " blocks) is neither frame " << frames << " nor collection " << collections;
            break;
        }
        ++(next_frame ? frames : collections);
    }
    writer.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(frames, kTaggedFrames);
    EXPECT_EQ(collections, kTaggedFrames);
    EXPECT_TRUE(EchoesFrame(*client, "ping"));
    EXPECT_EQ(server->stop(), 0);
}

// stop ends a host thread's Write that waits on a peer reading nothing (no
// send time-out) instead of waiting for it; what the peer got before the
// end is the reply's start, no byte twice nor out of its place.
TEST_F(ReplyQueueTest, StopEndsAHostThreadsStuckWrite) {
    ServerHandle server = Start();
    ASSERT_TRUE(server);
    RawTcpPeer reader(port_);
    KorBase::StrongPtr<ZELChannel> channel = Hold(reader);
    ASSERT_TRUE(channel);
    HostThreadWrite write(channel);
    // No assertion may leave the test while the write runs: the reading
    // below is what lets a write the stop did not end finish.
    std::string received = reader.Receive(65536);
    EXPECT_EQ(received.size(), 65536u);
    EXPECT_EQ(server->stop(), 0);
    EXPECT_TRUE(WaitFor([&] { return write.Status() != -1; })) << "stop left the write waiting";
    EXPECT_NE(write.Status(), 0);
    received += reader.Receive(kBigReply);
    write.Join();
    EXPECT_LT(received.size(), kBigReply);
    EXPECT_TRUE(IsTheReplysStart(received));
}

}  // namespace
