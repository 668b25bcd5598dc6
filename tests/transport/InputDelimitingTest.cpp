// The server connection's input against the block stream's reader: the
// same bytes must make the same messages and the same errors, wherever the
// receives cut them.
#include <string>
#include <vector>

#include "BinaryCollectionMessage.h"
#include "DelimitingCheck.h"
#include "TransportFixture.h"
#include "ZELNetStatus.h"

namespace {

using r7test::Frame;
using r7test::LittleEndian32;

constexpr uint64_t kBudget = 4u << 20;
constexpr unsigned int kDefaultLimit = CollectionMessage::kDefaultReceiveLimit;

std::string Header(int32_t blocks) {
    const CollectionHeader header = CollectionMessage::MakeHeader(blocks);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

class InputDelimitingTest : public TransportTest {
protected:
    // What the stream's reader makes of the bytes, read from a peer that
    // sends them and one byte more, then closes.
    std::vector<r7fuzz::StreamRead> ReaderSees(const std::string& iStream, unsigned int iLimit) {
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        EXPECT_TRUE(r7test::SendAll(pair.peer, iStream + '\xFF'));
        pair.ClosePeer();
        std::vector<r7fuzz::StreamRead> reads =
            r7fuzz::ReadAsTheStreamDoes(*connection, iStream.size(), iLimit);
        connection->Close();
        return reads;
    }
};

TEST_F(InputDelimitingTest, InputFindsTheReadersMessagesAndErrors) {
    // Catches an input that dispatches a message before its last byte (the
    // host's read would then wait on the socket), waits for one the reader
    // has finished, lets the next message start at another byte, or closes
    // a connection where the reader finds nothing wrong (or the reverse).
    const std::string three_blocks = Header(3) + Frame("a") + Frame("") + Frame(std::string(300, 'c'));
    struct Case {
        const char* name;
        std::string stream;
        unsigned int limit;
    };
    const Case cases[] = {
        {"one frame", Frame("abc"), kDefaultLimit},
        {"frames back to back", Frame("one") + Frame("") + Frame(std::string(500, 'x')), kDefaultLimit},
        {"frame, collection, frame", Frame("a") + three_blocks + Frame("z"), kDefaultLimit},
        {"frame cut short", Frame("abcdef").substr(0, 7), kDefaultLimit},
        {"length field cut short", Frame("ok") + LittleEndian32(9).substr(0, 2), kDefaultLimit},
        {"frame length 3", Frame("ok") + LittleEndian32(3) + "xyz", kDefaultLimit},
        {"frame length 0xFFFFFFFF", LittleEndian32(0xFFFFFFFFu), kDefaultLimit},
        {"frame length one above the largest", LittleEndian32(104857601) + "x", kDefaultLimit},
        {"frame of the largest length, begun", LittleEndian32(104857600) + "abc", kDefaultLimit},
        {"152 bytes without the marker", Frame(std::string(148, '\0')), kDefaultLimit},
        {"header without its blocks", Header(2) + Frame("only one"), kDefaultLimit},
        {"header counting no blocks", Header(0) + Frame("next"), kDefaultLimit},
        {"header counting -5 blocks", Header(-5) + Frame("next"), kDefaultLimit},
        {"block length 3", Header(2) + Frame("a") + LittleEndian32(3) + "abc", kDefaultLimit},
        {"block length above the largest", Header(1) + LittleEndian32(104857601), kDefaultLimit},
        {"blocks at the collection limit", three_blocks, 1 + 0 + 300 + 3 * 64},
        {"blocks one past the collection limit", three_blocks, 300 + 3 * 64},
        {"first block past a limit of 0", three_blocks, 0},
    };
    const std::vector<std::vector<size_t>> plans = {{}, {1}, {4, 1000}, {152, 3, 2}, {7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<r7fuzz::StreamRead> reads = ReaderSees(c.stream, c.limit);
        ASSERT_FALSE(reads.empty());
        for (const std::vector<size_t>& plan : plans) {
            SCOPED_TRACE("pieces of " + (plan.empty() ? std::string("all") : std::to_string(plan[0])) +
                         "...");
            EXPECT_EQ(r7fuzz::FindDelimitingDisagreement(c.stream, plan, c.limit, kBudget, reads), "");
        }
    }
}

TEST_F(InputDelimitingTest, CheckSeesAReaderThatDisagrees) {
    // Catches a check that passes whatever the reader did, which would let
    // the fuzz target pass every input.
    const std::string stream = Frame("abc") + Frame("de");
    const std::vector<r7fuzz::StreamRead> wrong_end = {{0, 6}, {E_ZEL_READ_FAILED, 14}};
    const std::vector<r7fuzz::StreamRead> bad_instead = {{E_ZEL_READ_FAILED, 4}};
    const std::vector<r7fuzz::StreamRead> fine = {{0, 7}, {0, 13}, {E_ZEL_READ_FAILED, 14}};
    EXPECT_NE(r7fuzz::FindDelimitingDisagreement(stream, {1}, kDefaultLimit, kBudget, wrong_end), "");
    EXPECT_NE(r7fuzz::FindDelimitingDisagreement(stream, {}, kDefaultLimit, kBudget, bad_instead), "");
    EXPECT_EQ(r7fuzz::FindDelimitingDisagreement(stream, {1}, kDefaultLimit, kBudget, fine), "");
    EXPECT_EQ(ReaderSees(stream, kDefaultLimit).size(), fine.size());
}

}  // namespace
