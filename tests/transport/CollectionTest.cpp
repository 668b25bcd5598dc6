// Collection messages: round trips, the handles after a read, and malformed input on both paths.
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "BinaryCollectionMessage.h"
#include "DataTypeTesting.h"
#include "RegistryFile.h"
#include "TransportFixture.h"

namespace {

const std::string kMarker("\x37\x00\xE2\x49\x9E\xA1\xEA\x45\xAA\xE6\x4B\xE5\x80\x94\xC2\x4E", 16);

std::string Header(int32_t blocks) {
    return r7test::LittleEndian32(152) + r7test::LittleEndian32(static_cast<uint32_t>(blocks)) + kMarker +
           std::string(128, '\0');
}

std::string Block(const std::string& payload) { return r7test::Frame(payload); }

KorDataType::Binary* NewBinary(const std::string& bytes) {
    return KorDataType::CreateBinary(bytes.data(), static_cast<unsigned int>(bytes.size()), nullptr);
}

std::string Bytes(const KorDataType::Binary* binary) {
    return binary == nullptr ? "<null>" : std::string(binary->GetData(), binary->GetSize());
}

std::vector<std::string> Elements(const KorDataType::BinaryCollectionPtr& collection) {
    std::vector<std::string> out;
    if (!collection) return out;
    for (int i = 0; i < collection->GetCount(); ++i) out.push_back(Bytes(collection->GetAt(i)));
    return out;
}

struct Received {
    int result = -1;
    unsigned int kind = 0;
    KorDataType::BinaryPtr binary;
    KorDataType::BinaryCollectionPtr collection;
};

void ReadMessage(ZELNetConnection& connection, Received* out) {
    out->result = connection.Read(out->binary, out->collection, out->kind);
}

}  // namespace

// Both write forms must arrive as block 0 in the binary and the rest, in
// order, in the collection; an empty binary travels as a block of length 4.
TEST_F(TransportTest, CollectionRoundTrips) {
    r7test::SocketPair pair;
    ASSERT_TRUE(r7test::MakeTcpPair(pair));
    ConnectionPtr writer(new ZELNetConnection(
        pair.peer, reinterpret_cast<const sockaddr*>(&pair.library_peer), ZEL_PROTOCOL_TCP));
    pair.peer = INVALID_SOCKET;
    ConnectionPtr reader = Wrap(pair, ZEL_PROTOCOL_TCP);

    KorDataType::BinaryCollectionPtr three(KorDataType::CreateBinaryCollection());
    for (const char* e : {"one", "", "three"}) three->Add(NewBinary(e));
    ASSERT_EQ(0, writer->Write(three.get()));
    Received first;
    ReadMessage(*reader, &first);
    ASSERT_EQ(0, first.result);
    EXPECT_EQ(2u, first.kind);
    EXPECT_EQ("one", Bytes(first.binary.get()));
    EXPECT_EQ((std::vector<std::string>{"", "three"}), Elements(first.collection));

    // The handles are filled in place: earlier elements stay, new blocks
    // follow them, and block 0 replaces the binary.
    KorDataType::BinaryPtr lead(NewBinary("lead"));
    KorDataType::BinaryCollectionPtr empty(KorDataType::CreateBinaryCollection());
    ASSERT_EQ(0, writer->Write(lead.get(), empty.get()));
    ASSERT_EQ(0, writer->Write(lead.get(), three.get()));
    Received second;
    second.collection = KorDataType::CreateBinaryCollection();
    second.collection->Add(NewBinary("kept"));
    ReadMessage(*reader, &second);
    ASSERT_EQ(0, second.result);
    EXPECT_EQ("lead", Bytes(second.binary.get()));
    EXPECT_EQ((std::vector<std::string>{"kept"}), Elements(second.collection));
    ReadMessage(*reader, &second);
    ASSERT_EQ(0, second.result);
    EXPECT_EQ((std::vector<std::string>{"kept", "one", "", "three"}), Elements(second.collection));
    EXPECT_EQ(3, three->GetCount()) << "the writer never takes the elements";

    // An ordinary frame comes back as one binary, length field included.
    const std::string frame = r7test::Frame("plain");
    unsigned int written = 0;
    ASSERT_EQ(0, writer->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written));
    Received plain;
    ReadMessage(*reader, &plain);
    ASSERT_EQ(0, plain.result);
    EXPECT_EQ(1u, plain.kind);
    EXPECT_EQ(frame, Bytes(plain.binary.get()));
}

// Over UDP the same message travels as one datagram and is taken apart by
// the deserializer; anything else is refused without closing.
TEST_F(TransportTest, CollectionOverUdp) {
    r7test::SocketPair pair;
    ASSERT_TRUE(r7test::MakeUdpPair(pair));
    sockaddr_in library_address{};
    int length = sizeof library_address;
    ASSERT_EQ(0, getsockname(pair.library, reinterpret_cast<sockaddr*>(&library_address), &length));
    ConnectionPtr writer(new ZELNetConnection(pair.peer, reinterpret_cast<const sockaddr*>(&library_address),
                                              ZEL_PROTOCOL_UDP));
    pair.peer = INVALID_SOCKET;
    ConnectionPtr reader = Wrap(pair, ZEL_PROTOCOL_UDP);

    KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
    collection->Add(NewBinary("abc"));
    collection->Add(NewBinary("de"));
    KorDataType::BinaryPtr lead(NewBinary("L"));
    ASSERT_EQ(0, writer->Write(lead.get(), collection.get()));
    Received message;
    ReadMessage(*reader, &message);
    ASSERT_EQ(0, message.result);
    EXPECT_EQ(2u, message.kind);
    EXPECT_EQ("L", Bytes(message.binary.get()));
    EXPECT_EQ((std::vector<std::string>{"abc", "de"}), Elements(message.collection));

    const std::string frame = r7test::Frame("not a collection");
    unsigned int written = 0;
    ASSERT_EQ(0, writer->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written));
    Received refused;
    ReadMessage(*reader, &refused);
    EXPECT_EQ(E_ZEL_READ_FAILED, refused.result);
    EXPECT_EQ(0u, refused.kind);
    EXPECT_TRUE(reader->IsConnected());

    // A message longer than the UDP receive buffer cannot be received.
    KorDataType::BinaryCollectionPtr big(KorDataType::CreateBinaryCollection());
    big->Add(NewBinary(std::string(16383 - 152 - 4 + 1, 'b')));
    ASSERT_EQ(0, writer->Write(big.get()));
    ReadMessage(*reader, &refused);
    EXPECT_EQ(E_ZEL_READ_FAILED, refused.result);
}

// Malformed messages on a stream must end the read with a clear code and
// never read a block whose length is out of range; the blocks handed over
// before the bad one stay handed over, and TCP is closed.
TEST_F(TransportTest, MalformedCollectionsOnAStream) {
    struct Case {
        const char* name;
        std::string bytes;
        bool close_peer;
        int result;
        unsigned int kind;
        std::string binary;
        std::vector<std::string> elements;
    };
    const std::vector<Case> cases = {
        {"zero blocks", Header(0), false, 0, 2, "<null>", {}},
        {"negative count", Header(-5), false, 0, 2, "<null>", {}},
        {"block length 3",
         Header(2) + Block("ok") + r7test::LittleEndian32(3) + "xyz",
         false,
         E_ZEL_READ_FAILED,
         2,
         "ok",
         {}},
        {"block longer than a frame",
         Header(1) + r7test::LittleEndian32(104857601u),
         false,
         E_ZEL_READ_FAILED,
         2,
         "<null>",
         {}},
        {"peer gone inside a block",
         Header(3) + Block("a") + Block("b") + r7test::LittleEndian32(50) + "c",
         true,
         E_ZEL_READ_FAILED,
         2,
         "a",
         {"b"}},
        {"peer gone between blocks", Header(2) + Block("a"), true, E_ZEL_READ_FAILED, 2, "a", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        ASSERT_TRUE(r7test::SendAll(pair.peer, c.bytes));
        if (c.close_peer) pair.ClosePeer();
        Received got;
        ReadMessage(*connection, &got);
        EXPECT_EQ(c.result, got.result);
        EXPECT_EQ(c.kind, got.kind);
        EXPECT_EQ(c.binary, Bytes(got.binary.get()));
        EXPECT_EQ(c.elements, Elements(got.collection));
        EXPECT_TRUE(got.collection) << "a collection is made once the header is recognised";
        EXPECT_EQ(c.result == 0, connection->IsConnected());
    }
}

// When no collection can be made for a message, both readers must end with a
// status instead of appending the blocks to a null collection (a crash),
// and TCP is closed as after any other failed read.
TEST_F(TransportTest, CollectionThatCannotBeMadeEndsTheRead) {
    const std::string message = Header(2) + Block("a") + Block("b");
    for (int protocol : {ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_UDP}) {
        SCOPED_TRACE(protocol);
        r7test::SocketPair pair;
        ConnectionPtr connection = protocol == ZEL_PROTOCOL_TCP ? TcpConnection(pair) : UdpConnection(pair);
        ASSERT_TRUE(r7test::SendAll(pair.peer, message));
        Received got;
        KorDataType::Testing::FailCollectionCreations(1);
        ReadMessage(*connection, &got);
        EXPECT_EQ(E_ZEL_READ_FAILED, got.result);
        EXPECT_FALSE(got.collection);
        EXPECT_EQ(protocol != ZEL_PROTOCOL_TCP, connection->IsConnected());
    }
}

// A peer decides how many blocks a message has and how long each is; past
// the collection limit the read must end at the first block that crosses
// it, before that block's bytes are awaited or allocated, even when every
// block is empty (each still costs its bookkeeping). TCP is then closed.
TEST_F(TransportTest, CollectionLimitEndsTheReadAtTheFirstBlockPastIt) {
    // 1,000 bytes: three blocks of 100 fit (with their bookkeeping), fifteen
    // empty ones fit and the sixteenth does not.
    r7test::RegistryFile registry(std::string(r7test::kServerKeyLine) +
                                  "\"MaxCollectionSize\"=dword:000003e8\n");
    std::string empty_blocks;
    for (int i = 0; i < 20; ++i) empty_blocks += Block("");
    const std::string hundred(100, 'h');
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        std::string binary;
        size_t elements;
    };
    const std::vector<Case> cases = {
        {"within the limit", Header(3) + Block(hundred) + Block(hundred) + Block(hundred), 0, hundred, 2},
        {"empty blocks past it", Header(INT_MAX) + empty_blocks, E_ZEL_READ_FAILED, "", 14},
        {"a block announced past it, its bytes never sent",
         Header(2) + Block("a") + r7test::LittleEndian32(2000), E_ZEL_READ_FAILED, "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        // A reader that waited for the announced bytes would end in this time-out instead.
        ASSERT_EQ(0, connection->SetTimeOut(5000));
        ASSERT_TRUE(r7test::SendAll(pair.peer, c.bytes));
        Received got;
        ReadMessage(*connection, &got);
        EXPECT_EQ(c.result, got.result);
        EXPECT_EQ(c.binary, Bytes(got.binary.get()));
        EXPECT_EQ(c.elements, Elements(got.collection).size());
        EXPECT_EQ(c.result == 0, connection->IsConnected());
    }
}

// A time-out between two blocks ends the read as a time-out and closes TCP.
TEST_F(TransportTest, TimeOutBetweenBlocks) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    ASSERT_EQ(0, connection->SetTimeOut(100));
    ASSERT_TRUE(r7test::SendAll(pair.peer, Header(2) + Block("first")));
    Received got;
    ReadMessage(*connection, &got);
    EXPECT_EQ(E_ZEL_TIMEOUT, got.result);
    EXPECT_EQ("first", Bytes(got.binary.get()));
    EXPECT_FALSE(connection->IsConnected());
}

// The deserializer takes untrusted datagrams: every malformed shape must be
// refused without reading past the buffer, keeping what was decoded before.
TEST(CollectionDeserializer, RefusesMalformedBuffers) {
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        unsigned int kind;
        std::string binary;
        std::vector<std::string> elements;
    };
    const std::string good = Header(2) + Block("a") + Block("bc");
    const std::vector<Case> cases = {
        {"well formed", good, 0, 2, "a", {"bc"}},
        {"trailing bytes ignored", good + "junk", 0, 2, "a", {"bc"}},
        {"shorter than a header", Header(0).substr(0, 151), E_ZEL_READ_FAILED, 0, "<null>", {}},
        {"no marker", std::string(152, '\0'), E_ZEL_READ_FAILED, 0, "<null>", {}},
        {"count above the size", Header(1000), E_ZEL_READ_FAILED, 2, "<null>", {}},
        {"count above the blocks present",
         Header(3) + Block("a") + Block("bc"),
         E_ZEL_READ_FAILED,
         2,
         "a",
         {"bc"}},
        {"length field cut", Header(1) + "\x05\x00", E_ZEL_READ_FAILED, 2, "<null>", {}},
        {"last block runs past the end",
         Header(2) + Block("a") + r7test::LittleEndian32(10) + "xy",
         E_ZEL_READ_FAILED,
         2,
         "a",
         {}},
        {"block length below 4",
         Header(1) + r7test::LittleEndian32(2) + "zz",
         E_ZEL_READ_FAILED,
         2,
         "<null>",
         {}},
        {"zero blocks", Header(0), 0, 2, "<null>", {}},
        {"negative count", Header(-1), 0, 2, "<null>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the case's size, so a read past it is caught.
        std::unique_ptr<char[]> buffer(new char[c.bytes.size()]);
        std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
        KorDataType::BinaryPtr binary;
        KorDataType::BinaryCollectionPtr collection;
        unsigned int kind = 0;
        EXPECT_EQ(c.result, DeserializeBinaryCollectionFromBuffer(binary, collection, buffer.get(),
                                                                  static_cast<int>(c.bytes.size()), kind));
        EXPECT_EQ(c.kind, kind);
        EXPECT_EQ(c.binary, Bytes(binary.get()));
        EXPECT_EQ(c.elements, Elements(collection));
    }
    KorDataType::BinaryPtr binary;
    KorDataType::BinaryCollectionPtr collection;
    unsigned int kind = 0;
    EXPECT_EQ(1, DeserializeBinaryCollectionFromBuffer(binary, collection, nullptr, 200, kind));
    EXPECT_EQ(1, DeserializeBinaryCollectionFromBuffer(binary, collection, good.data(), 0, kind));
    char* out = nullptr;
    unsigned int size = 0;
    EXPECT_EQ(1, SerializeBinaryCollectionIntoBuffer(nullptr, collection.get(), nullptr, &size));
    EXPECT_EQ(1, SerializeBinaryCollectionIntoBuffer(nullptr, collection.get(), &out, nullptr));
}
