// A server connection's input buffer and reply queue over real loopback
// sockets: what the host reads comes from memory in order, and no reply
// byte is lost or reordered whether the peer reads fast or slowly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BinaryCollectionMessage.h"
#include "MemoryBudget.h"
#include "TransportFixture.h"

namespace {

using Message = ConnectionInput::Message;

class BufferedConnectionTest : public TransportTest {
protected:
    ConnectionPtr Buffered(r7test::SocketPair& pair, uint64_t budget_bytes = MemoryBudget::kDefaultLimit) {
        budget_ = std::make_shared<MemoryBudget>(budget_bytes);
        ConnectionPtr connection = TcpConnection(pair);
        connection->bufferThrough(budget_);
        r7test::SetReceiveTimeout(pair.peer, 10000);
        return connection;
    }
    // Receives until the peer's end of the stream: all it sent is buffered.
    static bool ReceiveToTheEnd(ZELNetConnection& connection) {
        return r7test::WaitFor(
            [&] { return connection.receiveAvailable() == ZELNetConnection::Intake::PeerGone; });
    }
    // Receives until the front holds a whole message.
    static bool ReceiveUntilWhole(ZELNetConnection& connection) {
        return r7test::WaitFor([&] {
            connection.receiveAvailable();
            return connection.bufferedMessage() == Message::Whole;
        });
    }
    std::shared_ptr<MemoryBudget> budget_;
};

// Wherever the peer's sends cut the frames, the connection is whole only
// when the last byte of the first one is in, and every Read returns a frame
// from memory, in order, even after the peer has gone.
TEST_F(BufferedConnectionTest, FramesSplitAcrossAndPackedIntoReceivesReadFromMemory) {
    const std::vector<std::string> frames = {r7test::Frame("alpha"), r7test::Frame(std::string(70000, 'b')),
                                             r7test::Frame("")};
    std::string wire;
    for (const std::string& f : frames) wire += f;
    struct Case {
        const char* name;
        size_t piece;
    } cases[] = {{"1 byte a send", 1},
                 {"the length field a send", 4},
                 {"7 bytes a send", 7},
                 {"all frames in one send", wire.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::SocketPair pair;
        ConnectionPtr connection = Buffered(pair);
        // The first frame is 9 bytes: it stays partial until its 9th is in.
        for (size_t at = 0; at < wire.size(); at += c.piece) {
            const std::string piece = wire.substr(at, c.piece);
            ASSERT_TRUE(r7test::SendAll(pair.peer, piece));
            if (at + piece.size() >= frames[0].size()) continue;
            ASSERT_TRUE(r7test::WaitFor(
                [&] { return connection->receiveAvailable() == ZELNetConnection::Intake::Received; }));
            EXPECT_EQ(connection->bufferedMessage(), Message::Partial);
        }
        pair.ClosePeer();
        ASSERT_TRUE(ReceiveToTheEnd(*connection));
        EXPECT_EQ(connection->bufferedMessage(), Message::Whole);
        for (const std::string& expected : frames) {
            std::string got;
            ASSERT_EQ(ReadFrame(*connection, &got), 0);
            EXPECT_EQ(got, expected);
        }
    }
}

// A raw read after a buffered frame takes the bytes that came after the
// frame first, in order, before anything still on the socket.
TEST_F(BufferedConnectionTest, RawReadAfterABufferedFrameTakesTheBufferedBytesFirst) {
    r7test::SocketPair pair;
    ConnectionPtr connection = Buffered(pair);
    ASSERT_TRUE(r7test::SendAll(pair.peer, r7test::Frame("framed") + "raw tail"));
    ASSERT_TRUE(ReceiveUntilWhole(*connection));
    std::string got;
    ASSERT_EQ(ReadFrame(*connection, &got), 0);
    EXPECT_EQ(got, r7test::Frame("framed"));
    ASSERT_TRUE(r7test::SendAll(pair.peer, " and more"));
    std::string raw;
    while (raw.size() < std::string("raw tail and more").size()) {
        char* buffer = nullptr;
        unsigned int size = 0;
        ASSERT_EQ(connection->ReadNoHeader(&buffer, &size), 0);
        raw.append(buffer, size);
        ::operator delete(buffer);
    }
    EXPECT_EQ(raw, "raw tail and more");
}

// A frame the input buffer has delimited is handed over as it is, with the
// records a read from the socket writes, and the bytes after it stay for
// the next read.
TEST_F(BufferedConnectionTest, FrameTakenFromTheBufferWritesTheRecordsOfASocketRead) {
    const std::string frame = r7test::Frame(std::string(70000, 'r'));
    std::vector<std::vector<std::string>> records;
    for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "from the socket");
        r7test::SocketPair pair;
        ConnectionPtr connection = buffered ? Buffered(pair) : TcpConnection(pair);
        ASSERT_TRUE(r7test::SendAll(pair.peer, frame + r7test::Frame("next")));
        if (buffered) {
            ASSERT_TRUE(ReceiveUntilWhole(*connection));
        }
        r7test::LogCapture log;
        std::string got;
        ASSERT_EQ(ReadFrame(*connection, &got), 0);
        EXPECT_TRUE(got == frame);
        records.emplace_back();
        for (const KorLog::LogRecord& r : log.Find("ZELNetStream")) records.back().push_back(r.TextUtf8());
        ASSERT_EQ(ReadFrame(*connection, &got), 0);
        EXPECT_EQ(got, r7test::Frame("next"));
    }
    EXPECT_EQ(records[0], records[1]);
    EXPECT_FALSE(records[0].empty());
}

// The collection Read of messages the input buffer has delimited gives what
// a read from the socket gives, blocks and kinds alike, with the same
// records: a collection with an empty and a long block, an empty
// collection, and a plain frame after them.
TEST_F(BufferedConnectionTest, MessagesTakenFromTheBufferReadAsFromTheSocket) {
    KorDataType::BinaryCollectionPtr blocks(KorDataType::CreateBinaryCollection());
    for (const std::string& block : {std::string(), std::string(70000, 'c'), std::string("x")})
        blocks->Add(
            KorDataType::CreateBinary(block.data(), static_cast<unsigned int>(block.size()), nullptr));
    KorDataType::BinaryCollectionPtr none(KorDataType::CreateBinaryCollection());
    std::string wire;
    for (KorDataType::BinaryCollection* collection : {blocks.get(), none.get()}) {
        char* bytes = nullptr;
        unsigned int size = 0;
        ASSERT_EQ(SerializeBinaryCollectionIntoBuffer(nullptr, collection, &bytes, &size), 0);
        wire.append(bytes, size);
        ::operator delete(bytes);
    }
    wire += r7test::Frame("plain");
    // What each read gave: its status, kind, first block and the others,
    // and the records it wrote.
    struct Reads {
        std::vector<std::string> seen;
        std::vector<std::string> records;
    } reads[2];
    for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "from the socket");
        r7test::SocketPair pair;
        ConnectionPtr connection = buffered ? Buffered(pair) : TcpConnection(pair);
        ASSERT_TRUE(r7test::SendAll(pair.peer, wire));
        pair.ClosePeer();
        if (buffered) {
            ASSERT_TRUE(ReceiveToTheEnd(*connection));
        }
        Reads& out = reads[buffered ? 1 : 0];
        r7test::LogCapture log;
        for (int message = 0; message < 3; ++message) {
            KorDataType::BinaryPtr first;
            KorDataType::BinaryCollectionPtr rest;
            unsigned int kind = 0;
            const int result = connection->Read(first, rest, kind);
            std::string seen = std::to_string(result) + " kind " + std::to_string(kind) + ":";
            if (first) seen += " [" + std::string(first->GetData(), first->GetSize()) + "]";
            for (int i = 0; rest && i < rest->GetCount(); ++i)
                seen += " [" + std::string(rest->GetAt(i)->GetData(), rest->GetAt(i)->GetSize()) + "]";
            out.seen.push_back(seen);
        }
        for (const KorLog::LogRecord& r : log.Find("ZELNetStream")) out.records.push_back(r.TextUtf8());
        EXPECT_EQ(out.seen.size(), 3u);
    }
    EXPECT_EQ(reads[0].seen, reads[1].seen);
    EXPECT_EQ(reads[0].records, reads[1].records);
    EXPECT_FALSE(reads[0].records.empty());
}

// A reply to a peer that does not read is kept, charged to the budget, and
// goes out whole and in order as the peer reads; a second reply joins it.
TEST_F(BufferedConnectionTest, ReplyToASlowReaderIsQueuedAndFlushedInOrder) {
    r7test::SocketPair pair;
    ConnectionPtr connection = Buffered(pair);
    const std::string first = r7test::Frame(std::string(8 << 20, 'x'));
    const std::string second = r7test::Frame("after");
    connection->setInDispatch(true);
    unsigned int written = 0;
    ASSERT_EQ(connection->Write(first.data(), static_cast<unsigned int>(first.size()), &written), 0);
    ASSERT_EQ(connection->Write(second.data(), static_cast<unsigned int>(second.size()), &written), 0);
    connection->setInDispatch(false);
    ASSERT_TRUE(connection->hasOutput());
    EXPECT_GT(budget_->charged(), 0u);

    std::string received;
    std::thread reader([&] { received = r7test::ReceiveExactly(pair.peer, first.size() + second.size()); });
    const bool flushed =
        r7test::WaitFor([&] { return connection->flushOutput() == 0 && !connection->hasOutput(); });
    reader.join();
    ASSERT_TRUE(flushed);
    EXPECT_TRUE(received == first + second);
    EXPECT_EQ(budget_->charged(), 0u);
}

// A reply past what the budget has left is kept whole beyond it, Write
// returning at once instead of sending it while the peer reads; it goes
// out in order as the peer reads, and the budget is given back.
TEST_F(BufferedConnectionTest, ReplyPastTheBudgetIsQueuedWithoutWaitingForThePeer) {
    r7test::SocketPair pair;
    ConnectionPtr connection = Buffered(pair, 4096);
    const std::string reply = r7test::Frame(std::string(8 << 20, 'y'));
    connection->setInDispatch(true);
    unsigned int written = 0;
    EXPECT_EQ(connection->Write(reply.data(), static_cast<unsigned int>(reply.size()), &written), 0);
    connection->setInDispatch(false);
    EXPECT_TRUE(connection->hasOutput());
    EXPECT_LE(budget_->charged(), budget_->limit());
    std::string received;
    std::thread reader([&] { received = r7test::ReceiveExactly(pair.peer, reply.size()); });
    const bool flushed =
        r7test::WaitFor([&] { return connection->flushOutput() == 0 && !connection->hasOutput(); });
    reader.join();
    ASSERT_TRUE(flushed);
    EXPECT_TRUE(received == reply);
    EXPECT_EQ(budget_->charged(), 0u);
}

// A host thread writing outside Dispatch sends the queued reply first and
// takes out of the queue exactly what the socket took: when its send times
// out midway, the rest goes out once, after what was sent, and nothing is
// on the wire twice.
TEST_F(BufferedConnectionTest, WriteOutsideDispatchThatTimesOutSendsNoQueuedByteTwice) {
    r7test::SocketPair pair;
    ConnectionPtr connection = Buffered(pair);
    // Fixed small buffers: the kernel's autotuning could otherwise take the
    // whole reply into the peer's receive buffer and no send would wait.
    const int small = 64 << 10;
    setsockopt(connection->getNetHandle(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small),
               sizeof small);
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    const std::string queued = r7test::Frame(std::string(16 << 20, 'q'));
    const std::string later = r7test::Frame("later");
    connection->setInDispatch(true);
    unsigned int written = 0;
    ASSERT_EQ(connection->Write(queued.data(), static_cast<unsigned int>(queued.size()), &written), 0);
    connection->setInDispatch(false);
    ASSERT_TRUE(connection->hasOutput());
    // The peer takes 4 MiB and then stops: the send times out midway
    // through the queue.
    const size_t first = 4 << 20;
    std::string received;
    std::thread first_reader([&] { received = r7test::ReceiveExactly(pair.peer, first); });
    ASSERT_EQ(connection->SetTimeOut(-1000), 0);
    EXPECT_EQ(connection->WriteNoHeader("raw", 3, &written), static_cast<int>(E_ZEL_WRITE_FAILED));
    first_reader.join();
    ASSERT_TRUE(connection->hasOutput());
    ASSERT_EQ(connection->SetTimeOut(-20000), 0);
    std::thread reader(
        [&] { received += r7test::ReceiveExactly(pair.peer, queued.size() + later.size() - first); });
    EXPECT_EQ(connection->Write(later.data(), static_cast<unsigned int>(later.size()), &written), 0);
    reader.join();
    EXPECT_FALSE(connection->hasOutput());
    EXPECT_TRUE(received == queued + later) << received.size() << " bytes";
}

// With the budget spent a connection receives nothing more (the peer's
// bytes wait in the socket) until another frees its memory.
TEST_F(BufferedConnectionTest, SpentBudgetStopsReceivingUntilMemoryFrees) {
    r7test::SocketPair pair_a;
    r7test::SocketPair pair_b;
    ConnectionPtr a = Buffered(pair_a, ConnectionInput::kFirstRoom);
    ConnectionPtr b = TcpConnection(pair_b);
    b->bufferThrough(budget_);
    ASSERT_TRUE(r7test::SendAll(pair_a.peer, r7test::Frame("a")));
    ASSERT_TRUE(r7test::SendAll(pair_b.peer, r7test::Frame("b")));
    ASSERT_TRUE(ReceiveUntilWhole(*a));
    EXPECT_EQ(b->receiveAvailable(), ZELNetConnection::Intake::OverBudget);
    std::string got;
    ASSERT_EQ(ReadFrame(*a, &got), 0);
    ASSERT_TRUE(ReceiveUntilWhole(*b));
    ASSERT_EQ(ReadFrame(*b, &got), 0);
    EXPECT_EQ(got, r7test::Frame("b"));
}

}  // namespace
