// Byte-exact wire format of frames and collection messages, and frame reassembly.
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BinaryCollectionMessage.h"
#include "TransportFixture.h"
#include "WinSockTesting.h"
#include "WireByteOrder.h"

namespace {

const std::string kMarker("\x37\x00\xE2\x49\x9E\xA1\xEA\x45\xAA\xE6\x4B\xE5\x80\x94\xC2\x4E", 16);

std::string HeaderBytes(uint32_t blocks) {
    return r7test::LittleEndian32(152) + r7test::LittleEndian32(blocks) + kMarker + std::string(128, '\0');
}

KorDataType::BinaryCollectionPtr Collection(const std::vector<std::string>& elements) {
    KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
    for (const auto& e : elements)
        collection->Add(KorDataType::CreateBinary(e.data(), static_cast<unsigned int>(e.size()), nullptr));
    return collection;
}

std::string Serialized(KorDataType::Binary* binary, KorDataType::BinaryCollection* collection) {
    char* buffer = nullptr;
    unsigned int size = 0;
    EXPECT_EQ(0, SerializeBinaryCollectionIntoBuffer(binary, collection, &buffer, &size));
    std::string out(buffer, size);
    ::operator delete(buffer);
    return out;
}

}  // namespace

// A byte-order helper that swaps on a little-endian host, or a GUID
// conversion that touches the last eight bytes, would break every peer.
TEST(WireByteOrder, IsIdentityOnThisHostAndLeavesGuidTailAlone) {
    const uint32_t value32 = 0x11223344u;
    unsigned char bytes[4];
    const uint32_t wire = WireOrder32(value32);
    std::memcpy(bytes, &wire, 4);
    EXPECT_EQ(0x44, bytes[0]);
    EXPECT_EQ(0x11, bytes[3]);
    EXPECT_EQ(value32, WireOrder32(WireOrder32(value32)));
    const uint16_t wire16 = WireOrder16(0xA19Eu);
    std::memcpy(bytes, &wire16, 2);
    EXPECT_EQ(0x9E, bytes[0]);
    EXPECT_EQ(0xA1, bytes[1]);
    const WireGuid marker = {0x49E20037u, 0xA19Eu, 0x45EAu, {0xAA, 0xE6, 0x4B, 0xE5, 0x80, 0x94, 0xC2, 0x4E}};
    const WireGuid converted = WireOrderGuid(marker);
    EXPECT_EQ(0, std::memcmp(&converted, kMarker.data(), 16));
}

// A stream that adds its own length, or a reader that drops the length
// field, would change the seven bytes of the smallest real frame.
TEST_F(TransportTest, FrameTravelsAsGivenAndIsReadBackWhole) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    const std::string frame(
        "\x07\x00\x00\x00"
        "abc",
        7);
    unsigned int written = 99;
    ASSERT_EQ(0, connection->Write(frame.data(), 7, &written));
    EXPECT_EQ(7u, written);
    EXPECT_EQ(frame, r7test::ReceiveExactly(pair.peer, 7));

    ASSERT_TRUE(r7test::SendAll(pair.peer, frame + r7test::Frame("")));
    std::string read;
    ASSERT_EQ(0, ReadFrame(*connection, &read));
    EXPECT_EQ(frame, read);
    ASSERT_EQ(0, ReadFrame(*connection, &read));
    EXPECT_EQ(std::string("\x04\x00\x00\x00", 4), read) << "a 4-byte frame holds only its length";
}

// A writer that builds the header or block lengths wrongly, or a serializer
// that differs from the stream path, would break the 159-byte message.
TEST_F(TransportTest, CollectionMessageMatchesTheReferenceBytesOnStreamAndInSerializer) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    KorDataType::BinaryCollectionPtr collection = Collection({"abc"});
    const std::string expected = HeaderBytes(1) + std::string(
                                                      "\x07\x00\x00\x00"
                                                      "abc",
                                                      7);
    ASSERT_EQ(159u, expected.size());

    ASSERT_EQ(0, connection->Write(collection.get()));
    EXPECT_EQ(expected, r7test::ReceiveExactly(pair.peer, 159));
    EXPECT_EQ(expected, Serialized(nullptr, collection.get()));
}

// The serializer must give, for every shape of message, exactly the bytes the
// stream path sends (the UDP and TCP peers decode the same format).
TEST_F(TransportTest, SerializerEqualsStreamPathForEveryShape) {
    struct Case {
        const char* name;
        bool leading;
        std::string leading_bytes;
        std::vector<std::string> elements;
    };
    const std::vector<Case> cases = {
        {"empty collection", false, "", {}},
        {"leading binary only", true, "lead", {}},
        {"empty leading binary", true, "", {"x"}},
        {"empty element", false, "", {"", "yz"}},
        {"several blocks", true, std::string(1000, 'q'), {"a", std::string(3000, 'b'), "ccc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        KorDataType::BinaryCollectionPtr collection = Collection(c.elements);
        KorDataType::BinaryPtr leading(KorDataType::CreateBinary(
            c.leading_bytes.data(), static_cast<unsigned int>(c.leading_bytes.size()), nullptr));
        const std::string serialized = Serialized(c.leading ? leading.get() : nullptr, collection.get());
        const int result = c.leading ? connection->Write(leading.get(), collection.get())
                                     : connection->Write(collection.get());
        ASSERT_EQ(0, result);
        EXPECT_EQ(serialized, r7test::ReceiveExactly(pair.peer, serialized.size()));
        EXPECT_EQ(HeaderBytes(static_cast<uint32_t>(c.elements.size() + (c.leading ? 1 : 0))),
                  serialized.substr(0, 152));
    }
}

// A reader that assumes one recv per frame, or that mishandles the boundary
// between the length field and the payload, loses or merges frames.
TEST_F(TransportTest, FramesAreReassembledWhateverTheSplitOfTheByteStream) {
    const std::vector<std::string> frames = {r7test::Frame("first frame"), r7test::Frame(""),
                                             r7test::Frame(std::string(5000, 'z')), r7test::Frame("x")};
    std::string stream;
    for (const auto& f : frames) stream += f;
    struct Split {
        const char* name;
        size_t chunk;  // bytes per send; 0 sends everything at once
        size_t first;  // size of the first send when not 0
    };
    const std::vector<Split> splits = {
        {"one byte at a time", 1, 0},      {"length field then the rest", 0, 4},
        {"inside the length field", 0, 2}, {"chunks across frame boundaries", 7, 0},
        {"all frames in one send", 0, 0},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.name);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        std::vector<std::string> pieces;
        size_t at = 0;
        if (s.first != 0) {
            pieces.push_back(stream.substr(0, s.first));
            at = s.first;
        }
        const size_t chunk = s.chunk != 0 ? s.chunk : stream.size();
        for (; at < stream.size(); at += chunk) pieces.push_back(stream.substr(at, chunk));
        std::thread sender([&] {
            for (const auto& p : pieces) ASSERT_TRUE(r7test::SendAll(pair.peer, p));
        });
        for (const auto& expected : frames) {
            std::string read;
            ASSERT_EQ(0, ReadFrame(*connection, &read));
            EXPECT_EQ(expected, read);
        }
        sender.join();
    }
}

// A writer that skips the payload step of an empty block drops its trace
// record; one that hands a zero-length run to the socket makes a useless
// send. Each block is a length run then a payload run, and only non-empty
// runs reach send.
TEST_F(TransportTest, EveryCollectionBlockIsALengthRunThenAPayloadRun) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    KorDataType::BinaryCollectionPtr collection = Collection({"", "xy"});
    KorDataType::BinaryPtr leading(KorDataType::CreateBinary("q", 1, nullptr));
    r7test::LogCapture capture(true);
    const long sends_before = WinSock::Testing::CallCount(WinSock::Testing::Call::Send);
    ASSERT_EQ(0, connection->Write(leading.get(), collection.get()));
    const long sends = WinSock::Testing::CallCount(WinSock::Testing::Call::Send) - sends_before;
    std::vector<std::string> runs;
    for (const auto& record : capture.Find("ZELNetStream::writeBlock(length=", "Trace"))
        runs.push_back(record.TextUtf8());
    const std::vector<std::string> expected = {
        "ZELNetStream::writeBlock(length=152)", "ZELNetStream::writeBlock(length=4)",
        "ZELNetStream::writeBlock(length=1)",   "ZELNetStream::writeBlock(length=4)",
        "ZELNetStream::writeBlock(length=0)",   "ZELNetStream::writeBlock(length=4)",
        "ZELNetStream::writeBlock(length=2)"};
    EXPECT_EQ(expected, runs);
    // The loopback socket takes each small run whole, one send per non-empty run.
    EXPECT_EQ(6, sends);
    const std::string message = HeaderBytes(3) + r7test::Frame("q") + r7test::Frame("") + r7test::Frame("xy");
    EXPECT_EQ(message, r7test::ReceiveExactly(pair.peer, message.size()));
}
