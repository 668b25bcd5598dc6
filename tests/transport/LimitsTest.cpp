// Size limits of frames and datagrams, at their exact edges.
#include <cstring>
#include <thread>
#include <vector>

#include "Message.h"
#include "ReceiveBuffer.h"
#include "TransportFixture.h"
#include "ZELNetStream.h"

namespace {

using NetException = KorBase::ExceptionImpl<KorBase::Message>;

std::string Datagram(size_t size) {
    std::string d(size, '\0');
    for (size_t i = 0; i < size; ++i) d[i] = static_cast<char>(i * 7);
    return d;
}

}  // namespace

// An off-by-one in the block limit either refuses the largest legal frame or
// lets one byte more through; the oversize refusal must leave the connection
// open and its write lock free.
TEST_F(TransportTest, WriteAcceptsTheLargestFrameAndThrowsOneByteAbove) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    // The connection's 4096-byte buffers would make 100 MB crawl; the limit,
    // not the throughput, is under test here.
    const int big = 4 << 20;
    setsockopt(connection->getNetHandle(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&big),
               sizeof big);
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof big);
    const unsigned int largest = ZELNetStream::MAX_BLOCK_SIZE;
    ASSERT_EQ(104857600u, largest);
    std::vector<char> buffer(largest + 1, 'p');
    const std::string header = r7test::LittleEndian32(largest);
    std::memcpy(buffer.data(), header.data(), 4);

    size_t drained = 0;
    std::thread drain([&] { drained = r7test::ReceiveExactly(pair.peer, largest).size(); });
    unsigned int written = 0;
    EXPECT_EQ(0, connection->Write(buffer.data(), largest, &written));
    EXPECT_EQ(largest, written);
    drain.join();
    EXPECT_EQ(largest, drained);

    written = 77;
    try {
        connection->Write(buffer.data(), largest + 1, &written);
        ADD_FAILURE() << "an oversized frame was accepted";
    } catch (const NetException& e) {
        EXPECT_EQ(u"ZelNetStream::WriteBlock(): BlockSize exceed netbuffersize", e.GetMessage());
        EXPECT_EQ(-1, e.GetID());
    }
    EXPECT_EQ(0u, written);
    EXPECT_TRUE(connection->IsConnected());
    // Both the lock and the socket are still usable: a later frame goes out
    // (from another thread, so a lock left held would block it, not re-enter).
    std::thread writer([&] {
        unsigned int n = 0;
        EXPECT_EQ(0, connection->Write(header.data(), 0, &n));
        const std::string small = r7test::Frame("ok");
        EXPECT_EQ(0, connection->Write(small.data(), static_cast<unsigned int>(small.size()), &n));
    });
    writer.join();
    EXPECT_EQ(r7test::Frame("ok"), r7test::ReceiveExactly(pair.peer, 6));
}

// A length field out of range must be refused before anything is allocated
// or read; a reader that trusts it allocates gigabytes or misreads the stream.
TEST_F(TransportTest, FrameLengthsOutsideTheRangeAreRefused) {
    struct Case {
        uint32_t length;
        int stream_result;
    };
    const std::vector<Case> cases = {{0, E_ZEL_RECEIVE_FAILED},
                                     {3, E_ZEL_RECEIVE_FAILED},
                                     {104857601u, E_ZEL_RECEIVE_FAILED},
                                     {0xFFFFFFFFu, E_ZEL_RECEIVE_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        ASSERT_TRUE(r7test::SendAll(pair.peer, r7test::LittleEndian32(c.length) + "tail"));
        ZELNetStream stream(connection.get());
        char* buffer = reinterpret_cast<char*>(&pair);
        unsigned int length = 0;
        EXPECT_EQ(c.stream_result, stream.readBinary(&buffer, &length));
        EXPECT_EQ(reinterpret_cast<char*>(&pair), buffer) << "nothing is handed out on failure";
    }
}

// The UDP receive buffer must take a datagram of 16,383 bytes and refuse one
// that fills the buffer (it may have been cut); the raw Read goes through it.
TEST_F(TransportTest, UdpReadTakesUpTo16383Bytes) {
    r7test::SocketPair pair;
    ConnectionPtr connection = UdpConnection(pair);
    const std::string largest = Datagram(16383);
    ASSERT_TRUE(r7test::SendAll(pair.peer, largest));
    std::string read;
    ASSERT_EQ(0, ReadFrame(*connection, &read));
    EXPECT_EQ(largest, read) << "no length field is interpreted";

    ASSERT_TRUE(r7test::SendAll(pair.peer, Datagram(16384)));
    ZELNetStream stream(connection.get());
    char* buffer = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(E_ZEL_RECEIVE_FAILED, stream.readBinary(&buffer, &length));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_TRUE(connection->IsConnected());
}

// The raw datagram operations have their own 8,192-byte limit both ways; an
// empty datagram reads as a closed connection.
TEST_F(TransportTest, RawDatagramsUpTo8192Bytes) {
    r7test::SocketPair pair;
    ConnectionPtr connection = UdpConnection(pair, false);
    const std::string largest = Datagram(8192);
    unsigned int written = 0;
    EXPECT_EQ(0, connection->WriteNoHeader(largest.data(), 8192, &written));
    EXPECT_EQ(8192u, written);
    EXPECT_EQ(largest, r7test::ReceiveExactly(pair.peer, 8192));
    EXPECT_THROW(connection->WriteNoHeader(largest.data(), 8193, &written), NetException);
    EXPECT_EQ(0u, written);

    written = 5;
    EXPECT_EQ(0, connection->WriteNoHeader(largest.data(), 0, &written))
        << "an empty write touches no socket";
    EXPECT_EQ(0u, written);

    ASSERT_TRUE(r7test::SendAll(pair.peer, largest));
    char* buffer = nullptr;
    unsigned int read = 0;
    ASSERT_EQ(0, connection->ReadNoHeader(&buffer, &read));
    EXPECT_EQ(largest, std::string(buffer, read));
    ::operator delete(buffer);

    ASSERT_TRUE(r7test::SendAll(pair.peer, Datagram(8193)));
    buffer = nullptr;
    EXPECT_EQ(E_ZEL_READ_FAILED, connection->ReadNoHeader(&buffer, &read));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(0u, read);

    ASSERT_EQ(0, send(pair.peer, "", 0, 0));
    EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, connection->ReadNoHeader(&buffer, &read));
    EXPECT_TRUE(connection->IsConnected()) << "raw datagram failures never close";
}

// ReadNoHeader must leave the sender in the connection, so the answer of
// WriteNoHeader goes to whoever sent last, not to the first peer.
TEST_F(TransportTest, WriteNoHeaderAnswersTheLastSender) {
    r7test::SocketPair pair;
    ConnectionPtr connection = UdpConnection(pair, false);
    sockaddr_in other_address{};
    SOCKET other = r7test::MakeBoundUdpSocket(&other_address);
    ASSERT_NE(INVALID_SOCKET, other);
    sockaddr_in library_address{};
    int length = sizeof library_address;
    ASSERT_EQ(
        0, getsockname(connection->getNetHandle(), reinterpret_cast<sockaddr*>(&library_address), &length));
    ASSERT_EQ(0, connect(other, reinterpret_cast<sockaddr*>(&library_address), sizeof library_address));

    for (SOCKET sender : {pair.peer, other}) {
        ASSERT_TRUE(r7test::SendAll(sender, "ping"));
        char* buffer = nullptr;
        unsigned int read = 0;
        ASSERT_EQ(0, connection->ReadNoHeader(&buffer, &read));
        ::operator delete(buffer);
        unsigned int written = 0;
        ASSERT_EQ(0, connection->WriteNoHeader("pong", 4, &written));
        EXPECT_EQ("pong", r7test::ReceiveExactly(sender, 4));
    }
    closesocket(other);
}

// A collection block whose length field would exceed the largest frame can
// never be read back. Refused after the header and the earlier blocks, it
// would leave the peer reading the next message as the missing block; every
// block must be checked before the first byte goes out, wherever the
// oversized one stands, with every lock free and the connection open.
TEST_F(TransportTest, CollectionWithAnOversizedBlockSendsNothing) {
    const unsigned int oversized = ZELNetStream::MAX_BLOCK_SIZE - 3;
    struct Case {
        const char* name;
        bool leading_oversized;
        std::vector<unsigned int> elements;
    };
    const std::vector<Case> cases = {
        {"only element", false, {oversized}},
        {"later element", false, {5, 0, oversized}},
        {"leading binary", true, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
        for (unsigned int size : c.elements) collection->Add(KorDataType::CreateBinary(size, nullptr));
        if (c.leading_oversized) {
            KorDataType::BinaryPtr leading(KorDataType::CreateBinary(oversized, nullptr));
            EXPECT_THROW(connection->Write(leading.get(), collection.get()), NetException);
        } else {
            EXPECT_THROW(connection->Write(collection.get()), NetException);
        }
        EXPECT_TRUE(connection->IsConnected());
        std::thread writer([&] {
            unsigned int written = 0;
            const std::string small = r7test::Frame("after");
            EXPECT_EQ(0, connection->Write(small.data(), static_cast<unsigned int>(small.size()), &written));
        });
        writer.join();
        EXPECT_EQ(r7test::Frame("after"), r7test::ReceiveExactly(pair.peer, 9))
            << "part of the message went out";
    }
}

namespace {

// Storage that remembers the largest room the stream asked for.
class RecordingStorage : public ReceiveBuffer {
public:
    char* data() override { return bytes_.data(); }
    bool resize(unsigned int size, unsigned int) override {
        bytes_.resize(size);
        if (size > largest_) largest_ = size;
        return true;
    }
    std::string Bytes() const { return std::string(bytes_.begin(), bytes_.end()); }
    unsigned int Largest() const { return largest_; }

private:
    std::vector<char> bytes_;
    unsigned int largest_ = 0;
};

}  // namespace

// A frame's announced length is only a claim: room taken at once would let
// a peer make this side hold 100 MB for four bytes. The room must grow with
// what arrives (at most a few times that) and end at exactly the frame, with
// every byte in place across the growth steps.
TEST_F(TransportTest, FrameRoomGrowsWithTheBytesThatArrive) {
    struct Case {
        const char* name;
        unsigned int announced;
        size_t payload_sent;
    };
    const std::vector<Case> cases = {
        {"empty frame", 4, 0},
        {"one byte past the first room", ZELNetStream::FIRST_RECEIVE_ROOM + 1,
         ZELNetStream::FIRST_RECEIVE_ROOM - 3},
        {"several growth steps", 300000, 300000 - 4},
        {"largest frame announced, 200 kB sent", ZELNetStream::MAX_BLOCK_SIZE, 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        std::string frame = r7test::LittleEndian32(c.announced);
        for (size_t i = 0; i < c.payload_sent; ++i) frame += static_cast<char>(i * 13 + i / 251);
        const bool complete = frame.size() == c.announced;
        std::thread peer([&] {
            EXPECT_TRUE(r7test::SendAll(pair.peer, frame));
            if (!complete) pair.ClosePeer();
        });
        ZELNetStream stream(connection.get());
        RecordingStorage storage;
        unsigned int length = 0;
        const int result = stream.readFrame(storage, &length);
        peer.join();
        if (complete) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(c.announced, length);
            EXPECT_EQ(c.announced, storage.Largest()) << "the room ends at exactly the frame";
            EXPECT_EQ(frame, storage.Bytes());
        } else {
            EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, result);
            EXPECT_LE(storage.Largest(), ZELNetStream::ROOM_GROWTH * frame.size())
                << "room beyond what the peer sent";
        }
    }
}
