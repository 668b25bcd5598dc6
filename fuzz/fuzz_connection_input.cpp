// Fuzz target: a peer's byte stream received in pieces the input chooses by
// a server connection's input, which decides when a whole message is there
// to dispatch, checked against the block stream's reader on the same bytes:
// the input must find each message whole exactly when the reader has read
// it, with the same bytes, and fail exactly where the reader fails. Nothing
// may crash, hang or stay open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "BinaryCollectionMessage.h"
#include "ChunkedInput.h"
#include "DelimitingCheck.h"
#include "FeedConnection.h"

using r7fuzz::Require;

namespace {

// The most a connection's input may hold here: above any input's size, so
// only an announced frame or block too large for it waits for room.
constexpr uint64_t kBudget = 4u << 20;

// Collection limits byte 0 picks from: the default, and limits that the
// blocks of a short input pass, meet and miss.
constexpr unsigned int kLimits[] = {CollectionMessage::kDefaultReceiveLimit, 0, 63, 64, 68, 200, 1000, 70000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (64u << 10)) return 0;
    // Byte 0 picks the limit; a chunk plan and the stream follow (the
    // plan's IPX bit means nothing here: the reference is a TCP reader).
    const unsigned int limit = kLimits[data[0] % (sizeof kLimits / sizeof kLimits[0])];
    r7fuzz::ChunkedInput input = r7fuzz::SplitChunkedInput(data + 1, size - 1);
    const std::string stream = input.stream;
    std::vector<r7fuzz::StreamRead> reads;
    r7fuzz::ChunkedInput reference;
    reference.stream = stream + '\xFF';
    r7fuzz::FeedConnection(reference, [&](ZELNetConnection& connection) {
        reads = r7fuzz::ReadAsTheStreamDoes(connection, stream.size(), limit);
        return false;
    });
    // A socket the machine refused leaves nothing to compare.
    if (reads.empty()) return 0;
    Require(r7fuzz::FindDelimitingDisagreement(stream, input.chunks, limit, kBudget, reads).empty());
    return 0;
}
