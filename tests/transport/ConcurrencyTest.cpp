// One connection shared by threads: reads and writes overlap, writes of one direction never interleave.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TransportFixture.h"

// If the two directions shared a lock, a Read waiting for data would block a
// Write, and this exchange (the answer needs the write) would never finish.
TEST_F(TransportTest, ReadAndWriteProceedTogether) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    std::atomic<int> read_result{-1};
    std::string read;
    std::thread reader([&] { read_result = ReadFrame(*connection, &read); });
    // The reader is (very likely) inside recv now; the write must not wait for it.
    const std::string frame = r7test::Frame("request");
    unsigned int written = 0;
    ASSERT_EQ(0, connection->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written));
    ASSERT_EQ(frame, r7test::ReceiveExactly(pair.peer, frame.size()));
    ASSERT_TRUE(r7test::SendAll(pair.peer, r7test::Frame("answer")));
    reader.join();
    EXPECT_EQ(0, read_result.load());
    EXPECT_EQ(r7test::Frame("answer"), read);
}

// Writers of raw frames and of collection messages on several threads must
// each put whole messages on the wire: an interleaved message would show up
// as a frame of mixed fill bytes or a broken collection.
TEST_F(TransportTest, ConcurrentWritersNeverInterleave) {
    r7test::SocketPair pair;
    ASSERT_TRUE(r7test::MakeTcpPair(pair));
    ConnectionPtr reader(new ZELNetConnection(
        pair.peer, reinterpret_cast<const sockaddr*>(&pair.library_peer), ZEL_PROTOCOL_TCP));
    pair.peer = INVALID_SOCKET;
    ConnectionPtr writer = Wrap(pair, ZEL_PROTOCOL_TCP);
    constexpr int kThreads = 4;
    constexpr int kMessages = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const char fill = static_cast<char>('a' + t);
            const std::string frame = r7test::Frame(std::string(3000 + 100 * t, fill));
            KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
            for (int b = 0; b < 3; ++b)
                collection->Add(KorDataType::CreateBinary(std::string(700, fill).data(), 700, nullptr));
            for (int m = 0; m < kMessages; ++m) {
                unsigned int written = 0;
                if (m % 2 == 0)
                    EXPECT_EQ(0,
                              writer->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written));
                else
                    EXPECT_EQ(0, writer->Write(collection.get()));
            }
        });
    }
    int frames = 0;
    int collections = 0;
    for (int i = 0; i < kThreads * kMessages; ++i) {
        KorDataType::BinaryPtr binary;
        KorDataType::BinaryCollectionPtr collection;
        unsigned int kind = 0;
        ASSERT_EQ(0, reader->Read(binary, collection, kind));
        if (kind == 1) {
            ++frames;
            const char fill = binary->GetData()[4];
            EXPECT_EQ(std::string(binary->GetSize() - 4, fill),
                      std::string(binary->GetData() + 4, binary->GetSize() - 4));
        } else {
            ++collections;
            ASSERT_EQ(2, collection->GetCount());
            const char fill = binary->GetData()[0];
            for (int b = 0; b < 2; ++b)
                EXPECT_EQ(std::string(700, fill), std::string(collection->GetAt(b)->GetData(), 700));
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(kThreads * kMessages / 2, frames);
    EXPECT_EQ(kThreads * kMessages / 2, collections);
}

namespace {

// Counts the datagrams that reach either socket until `expected` have or the deadline passes.
void CountDatagrams(SOCKET a, SOCKET b, int expected, std::atomic<int>& received) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received < expected && std::chrono::steady_clock::now() < deadline) {
        WinSock::fd_set readable;
        FD_ZERO(&readable);
        FD_SET(a, &readable);
        FD_SET(b, &readable);
        WinSock::timeval wait{0, 100000};
        if (WinSock::select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
        for (SOCKET s : {a, b}) {
            char datagram[16];
            if (FD_ISSET(s, &readable) && recv(s, datagram, sizeof datagram, 0) > 0) ++received;
        }
    }
}

}  // namespace

// The reader of a datagram connection records each sender while a writer
// answers the last one and the host asks for the address: unguarded, the
// three race (a sanitizer build reports it) and a reply can go to an address
// torn between two senders, which neither of them receives.
TEST_F(TransportTest, DatagramPeerAddressIsSharedSafelyByReaderAndWriter) {
    r7test::SocketPair pair;
    ConnectionPtr connection = UdpConnection(pair, false);
    ASSERT_EQ(0, connection->SetTimeOut(10000)) << "a lost datagram must end the reader, not hang it";
    sockaddr_in other_address{};
    SOCKET other = r7test::MakeBoundUdpSocket(&other_address);
    ASSERT_NE(INVALID_SOCKET, other);
    sockaddr_in library_address{};
    int length = sizeof library_address;
    ASSERT_EQ(
        0, getsockname(connection->getNetHandle(), reinterpret_cast<sockaddr*>(&library_address), &length));
    ASSERT_EQ(0, connect(other, reinterpret_cast<sockaddr*>(&library_address), sizeof library_address));

    constexpr int kDatagrams = 300;
    std::atomic<int> reads{0};
    std::thread reader([&] {
        for (int i = 0; i < kDatagrams; ++i) {
            char* buffer = nullptr;
            unsigned int read = 0;
            if (connection->ReadNoHeader(&buffer, &read) == 0) ::operator delete(buffer);
            ++reads;
        }
    });
    // Counted while they come, and the writer kept at most kAhead replies
    // in front of the count: a longer burst would overflow the senders' buffers.
    constexpr int kAhead = 64;
    std::atomic<int> replies{0};
    std::thread counter([&] { CountDatagrams(pair.peer, other, kDatagrams, replies); });
    std::thread writer([&] {
        const auto writer_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < kDatagrams; ++i) {
            while (replies.load() < i - kAhead && std::chrono::steady_clock::now() < writer_deadline)
                std::this_thread::yield();
            unsigned int written = 0;
            EXPECT_EQ(0, connection->WriteNoHeader("pong", 4, &written));
            int port = 0;
            connection->getRemoteAddr(&port);
            EXPECT_TRUE(port == pair.library_peer.sin_port || port == other_address.sin_port) << port;
        }
    });
    // One ping at a time: the connection's small receive buffer would drop a burst.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < kDatagrams; ++i) {
        EXPECT_TRUE(r7test::SendAll(i % 2 == 0 ? pair.peer : other, "ping"));
        while (reads.load() <= i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    reader.join();
    writer.join();
    counter.join();
    EXPECT_EQ(kDatagrams, replies.load()) << "a reply went to neither sender";
    closesocket(other);
}
