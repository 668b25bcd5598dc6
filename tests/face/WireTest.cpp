// What the face puts on the wire and takes from it, against the library's own calls.
#include <memory>
#include <string>
#include <vector>

#include "BinaryCollection.h"
#include "FaceFixture.h"
#include "R7NetClient.h"
#include "RawPeer.h"
#include "TransportSupport.h"

using namespace r7test;

namespace {

struct WireCase {
    const char* name;
    bool collection;
    std::vector<std::string> blocks;  // a frame's payload is its one block
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

const WireCase kWireCases[] = {
    {"EmptyFrame", false, {""}},
    {"TextFrame", false, {"abc"}},
    {"BinaryFrame",
     false,
     {std::string("\0\xff\x04\0\0\0 zero and length-like bytes", 32) + std::string(3000, '\x98')}},
    {"EmptyCollection", true, {}},
    {"OneBlockCollection", true, {"abc"}},
    {"MixedCollection", true, {"", std::string(1, '\0'), std::string(5000, 'z'), "last"}},
};

KorDataType::BinaryCollectionPtr MakeCollection(const std::vector<std::string>& blocks) {
    KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
    for (const std::string& block : blocks)
        collection->Add(
            KorDataType::CreateBinary(block.data(), static_cast<unsigned int>(block.size()), nullptr));
    return collection;
}

// The bytes the library's own calls send for the case, as the peer reads them.
std::string SentByRawCalls(RawTcpPeer& peer, const WireCase& c) {
    KorBase::StrongPtr<ZELNetClient> raw = ConnectRawClient(ZEL_PROTOCOL_TCP, peer.Port());
    if (!raw) return "(no raw client)";
    const Descriptor seen = peer.Accept();
    if (c.collection) {
        KorDataType::BinaryCollectionPtr collection = MakeCollection(c.blocks);
        if (raw->Write(collection.get()) != 0) return "(raw collection write failed)";
    } else {
        // The library's own frame: the host writes the length field itself.
        const std::string frame = Frame(c.blocks[0]);
        unsigned int written = 0;
        if (raw->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written) != 0)
            return "(raw frame write failed)";
    }
    raw->disconnect();
    return ReceiveUntilClosed(seen);
}

std::string SentByFace(RawTcpPeer& peer, const WireCase& c) {
    r7net::Client face = r7net::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(peer.Port()),
                                                {r7net::Protocol::Tcp, true});
    const Descriptor seen = peer.Accept();
    const std::error_code ec = c.collection ? face.SendCollection(c.blocks) : face.SendFrame(c.blocks[0]);
    if (ec) return "(face send failed: " + ec.message() + ")";
    face.Disconnect();
    return ReceiveUntilClosed(seen);
}

class FaceWireTest : public FaceTest, public ::testing::WithParamInterface<WireCase> {};

}  // namespace

// A face that framed differently from the library (a length without
// itself, a missing or doubled length, blocks out of order, a header of
// another shape) would put other bytes on the wire than the raw calls do.
TEST_P(FaceWireTest, SendsWhatTheRawCallsSend) {
    RawTcpPeer peer;
    ASSERT_TRUE(peer.Ok());
    const std::string raw = SentByRawCalls(peer, GetParam());
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw, SentByFace(peer, GetParam()));
}

// A face that handed the length field to the host, cut a block short or
// merged blocks would not give back what the raw calls sent.
TEST_P(FaceWireTest, ReceivesWhatTheRawCallsSentWithoutLengths) {
    RawTcpPeer peer;
    ASSERT_TRUE(peer.Ok());
    const std::string wire = SentByRawCalls(peer, GetParam());
    r7net::Client face = r7net::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(peer.Port()),
                                                {r7net::Protocol::Tcp, true});
    const Descriptor sender = peer.Accept();
    ASSERT_TRUE(SendAll(sender, wire));
    if (GetParam().collection) {
        EXPECT_EQ(ToBlocks(GetParam().blocks), face.ReceiveCollection());
    } else {
        EXPECT_EQ(ToBytes(GetParam().blocks[0]), face.ReceiveFrame());
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, FaceWireTest, ::testing::ValuesIn(kWireCases),
                         [](const ::testing::TestParamInfo<WireCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Datagrams leave as given and a collection as the one datagram the raw
// call makes; a face that framed a datagram, or sent a collection block by
// block over UDP, would differ from the raw calls.
TEST_F(FaceTest, DatagramsAndUdpCollectionsAreWhatTheRawCallsSend) {
    RawUdpPeer peer;
    ASSERT_TRUE(peer.Ok());
    const std::vector<std::string> blocks = {"first", "", std::string(700, 'q')};
    KorBase::StrongPtr<ZELNetClient> raw = ConnectRawClient(ZEL_PROTOCOL_UDP, peer.Port());
    ASSERT_TRUE(raw);
    unsigned int written = 0;
    ASSERT_EQ(0, raw->WriteNoHeader("dgram", 5, &written));
    const std::string raw_datagram = peer.Receive();
    KorDataType::BinaryCollectionPtr collection = MakeCollection(blocks);
    ASSERT_EQ(0, raw->Write(collection.get()));
    const std::string raw_collection = peer.Receive();

    r7net::Client face = r7net::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(peer.Port()),
                                                {r7net::Protocol::Udp, true});
    ASSERT_FALSE(face.SendDatagram("dgram"));
    EXPECT_EQ(raw_datagram, peer.Receive());
    ASSERT_FALSE(face.SendCollection(blocks));
    EXPECT_EQ(raw_collection, peer.Receive());

    ASSERT_TRUE(peer.SendToLastSender("answer"));
    EXPECT_EQ("answer", face.ReceiveDatagram<std::string>());
    ASSERT_TRUE(peer.SendToLastSender(raw_collection));
    EXPECT_EQ(blocks, face.ReceiveCollection<std::string>());
}
