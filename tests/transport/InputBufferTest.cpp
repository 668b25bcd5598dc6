// The rules that decide when a server connection has a whole message to
// dispatch, and the memory its buffered bytes cost.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BinaryCollectionMessage.h"
#include "ByteQueue.h"
#include "ConnectionInput.h"
#include "MemoryBudget.h"
#include "TransportSupport.h"
#include "WireByteOrder.h"

namespace {

using Message = ConnectionInput::Message;

std::string Length(uint32_t value) {
    const uint32_t wire = WireOrder32(value);
    return std::string(reinterpret_cast<const char*>(&wire), sizeof wire);
}

std::string CollectionHeaderFrame(int blocks) {
    const CollectionHeader header = CollectionMessage::MakeHeader(blocks);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

std::string Block(const std::string& payload) {
    return Length(static_cast<uint32_t>(payload.size() + 4)) + payload;
}

// Feeds bytes as receives of the given sizes (the last size repeats) and
// reports the verdict after each one.
std::vector<Message> Feed(ConnectionInput& input, const std::string& bytes, std::vector<size_t> cuts,
                          unsigned int limit = CollectionMessage::kDefaultReceiveLimit) {
    std::vector<Message> verdicts;
    size_t at = 0;
    size_t cut = 0;
    while (at < bytes.size()) {
        const size_t want = cuts[cut < cuts.size() ? cut : cuts.size() - 1];
        ++cut;
        EXPECT_EQ(input.prepare(), ByteQueue::Room::Ready);
        size_t n = std::min({want, bytes.size() - at, static_cast<size_t>(input.roomSize())});
        std::memcpy(input.room(), bytes.data() + at, n);
        input.commit(static_cast<unsigned int>(n), 1);
        at += n;
        verdicts.push_back(input.examine(limit));
    }
    return verdicts;
}

// A message is whole only once its last byte is in, wherever the receives
// cut it: one byte at a time, at the length field, inside a block, all at once.
TEST(InputBufferTest, WholeOnlyWithTheLastByteWhereverTheReceivesCut) {
    const std::string frame = r7test::Frame(std::string(300, 'f'));
    const std::string collection = CollectionHeaderFrame(2) + Block("first") + Block(std::string(70000, 'b'));
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<size_t> cuts;
    } cases[] = {
        {"frame, 1 byte a receive", frame, {1}},
        {"frame, cut in the length field", frame, {2, 1000}},
        {"frame, cut after the length field", frame, {4, 1000}},
        {"frame, one receive", frame, {100000}},
        {"collection, 1 byte a receive", CollectionHeaderFrame(1) + Block("xy"), {1}},
        {"collection, cut at the header's end", collection, {152, 100000}},
        {"collection, cut inside a block length", collection, {154, 100000}},
        {"collection, cut inside a payload", collection, {170, 1000}},
        {"collection, one receive", collection, {1000000}},
        {"collection without blocks", CollectionHeaderFrame(0), {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionInput input;
        const std::vector<Message> verdicts = Feed(input, c.bytes, c.cuts);
        ASSERT_FALSE(verdicts.empty());
        for (size_t i = 0; i + 1 < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], Message::Partial) << i;
        EXPECT_EQ(verdicts.back(), Message::Whole);
        EXPECT_EQ(input.size(), c.bytes.size());
    }
}

// Messages packed into one receive are dispatched one by one: taking the
// first leaves the next one whole, and a half of the third stays partial.
TEST(InputBufferTest, PackedMessagesComeOneAtATime) {
    const std::string first = r7test::Frame("one");
    const std::string second = CollectionHeaderFrame(1) + Block("two");
    const std::string third = r7test::Frame("three");
    ConnectionInput input;
    Feed(input, first + second + third.substr(0, 5), {100000});
    ASSERT_EQ(input.examine(1000), Message::Whole);
    std::string out(first.size(), '\0');
    ASSERT_EQ(input.take(&out[0], static_cast<unsigned int>(out.size()), 2), first.size());
    EXPECT_EQ(out, first);
    EXPECT_EQ(input.startedAt(), 2);
    ASSERT_EQ(input.examine(1000), Message::Whole);
    out.assign(second.size(), '\0');
    input.take(&out[0], static_cast<unsigned int>(out.size()), 3);
    EXPECT_EQ(out, second);
    EXPECT_EQ(input.examine(1000), Message::Partial);
    EXPECT_EQ(input.size(), 5u);
}

// Input that cannot be followed is named for what it is, from its first
// bad field, without waiting for bytes that would never come.
TEST(InputBufferTest, NamesTheFaultOfInputThatCannotBeFollowed) {
    struct Case {
        const char* name;
        std::string bytes;
        unsigned int limit;
        Message verdict;
    } cases[] = {
        {"frame length below 4", Length(3), 1000, Message::LengthOutOfRange},
        {"frame length above the largest", Length(104857601), 1000, Message::LengthOutOfRange},
        {"block length below 4", CollectionHeaderFrame(1) + Length(2), 1000, Message::BadBlockLength},
        {"block length above the largest", CollectionHeaderFrame(1) + Length(104857601), 1000,
         Message::BadBlockLength},
        {"collection past its cap", CollectionHeaderFrame(2) + Block("1234") + Length(1000), 1000,
         Message::PastCollectionCap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionInput input;
        EXPECT_EQ(Feed(input, c.bytes, {100000}, c.limit).back(), c.verdict);
    }
}

// A message up to ConnectionInput::kLetInWhole is charged whole once its
// length is known, and the storage goes back once the host has read it; a
// longer one holds no more than a receive's bound past the bytes that came,
// whatever length it announces.
TEST(InputBufferTest, ShortMessageIsLetInWholeLongOneChargedAsItArrives) {
    MemoryBudget budget(1u << 20);
    ConnectionInput input(&budget);
    Feed(input, Length(500000) + std::string(100, 'y'), {100000});
    EXPECT_EQ(input.prepare(), ByteQueue::Room::Ready);
    EXPECT_EQ(budget.charged(), 500000u);
    EXPECT_EQ(input.prepare(), ByteQueue::Room::Ready);
    EXPECT_EQ(budget.charged(), 500000u);
    input.clear();
    EXPECT_EQ(budget.charged(), 0u);

    Feed(input, Length(100000000) + std::string(100, 'x'), {100000});
    EXPECT_EQ(input.examine(1000), Message::Partial);
    EXPECT_EQ(input.prepare(), ByteQueue::Room::Ready);
    EXPECT_LE(budget.charged(), uint64_t{104 + ConnectionInput::kReceiveBound});
    std::string out(104, '\0');
    input.take(&out[0], 104, 1);
    EXPECT_TRUE(input.empty());
    EXPECT_EQ(budget.charged(), 0u);
}

// A spent budget refuses more room and charges nothing; room comes back as
// soon as another holder frees its storage.
TEST(InputBufferTest, SpentBudgetRefusesRoomUntilMemoryFrees) {
    MemoryBudget budget(ConnectionInput::kFirstRoom);
    ConnectionInput holder(&budget);
    ConnectionInput starved(&budget);
    ASSERT_EQ(holder.prepare(), ByteQueue::Room::Ready);
    holder.commit(10, 1);
    EXPECT_EQ(starved.prepare(), ByteQueue::Room::OverBudget);
    EXPECT_EQ(budget.charged(), uint64_t{ConnectionInput::kFirstRoom});
    holder.clear();
    EXPECT_EQ(starved.prepare(), ByteQueue::Room::Ready);
}

// The queue keeps bytes in order across growth and taken fronts.
TEST(InputBufferTest, QueueKeepsOrderAcrossGrowth) {
    MemoryBudget budget;
    ByteQueue queue(&budget);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string piece(static_cast<size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
        ASSERT_EQ(queue.append(piece.data(), piece.size()), ByteQueue::Room::Ready);
        expected += piece;
        if (i % 3 == 0) {
            std::string out(777, '\0');
            out.resize(queue.take(&out[0], out.size()));
            ASSERT_EQ(out, expected.substr(0, out.size()));
            expected.erase(0, out.size());
        }
    }
    ASSERT_EQ(queue.size(), expected.size());
    EXPECT_EQ(std::string(queue.front(), queue.size()), expected);
    EXPECT_EQ(budget.charged(), queue.capacity());
    queue.consume(queue.size());
    EXPECT_EQ(budget.charged(), 0u);
}

// Replies charged to the budget's share count in both and obey the whole
// budget's limit: a share that ignored it would let slow readers take
// memory the input of other peers needs, and one that did not count its
// own could not say what slow readers hold.
TEST(InputBufferTest, RepliesShareTheWholeBudget) {
    MemoryBudget budget(ConnectionInput::kFirstRoom * 2);
    ByteQueue reply(&budget.replies());
    ConnectionInput input(&budget);
    ASSERT_EQ(input.prepare(), ByteQueue::Room::Ready);
    const std::string bytes(ConnectionInput::kFirstRoom, 'r');
    ASSERT_EQ(reply.append(bytes.data(), bytes.size()), ByteQueue::Room::Ready);
    EXPECT_EQ(budget.replies().charged(), reply.capacity());
    EXPECT_EQ(budget.charged(), reply.capacity() + uint64_t{ConnectionInput::kFirstRoom});
    EXPECT_EQ(budget.replies().limit(), budget.limit());
    EXPECT_EQ(reply.append(bytes.data(), bytes.size()), ByteQueue::Room::OverBudget)
        << "past the whole budget";
    reply.clear();
    EXPECT_EQ(budget.replies().charged(), 0u);
    EXPECT_EQ(budget.charged(), uint64_t{ConnectionInput::kFirstRoom});
}

}  // namespace
