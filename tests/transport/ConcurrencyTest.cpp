// One connection shared by threads: reads and writes overlap, writes of one direction never interleave.
#include <atomic>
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
            for (int b = 0; b < 3; ++b) collection->Add(KorDataType::CreateBinary(std::string(700, fill).data(), 700, nullptr));
            for (int m = 0; m < kMessages; ++m) {
                unsigned int written = 0;
                if (m % 2 == 0)
                    EXPECT_EQ(0, writer->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written));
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
            EXPECT_EQ(std::string(binary->GetSize() - 4, fill), std::string(binary->GetData() + 4, binary->GetSize() - 4));
        } else {
            ++collections;
            ASSERT_EQ(2, collection->GetCount());
            const char fill = binary->GetData()[0];
            for (int b = 0; b < 2; ++b) EXPECT_EQ(std::string(700, fill), std::string(collection->GetAt(b)->GetData(), 700));
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(kThreads * kMessages / 2, frames);
    EXPECT_EQ(kThreads * kMessages / 2, collections);
}
