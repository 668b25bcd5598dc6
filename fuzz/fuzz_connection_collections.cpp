// Fuzz target: a TCP peer's byte stream, sent in chunks the input chooses,
// read message by message with the collection Read of a connection. Every
// frame and block must come back whole and in order, a failure must be a
// read failure that closes a TCP connection, and nothing may crash, hang or
// stay open.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ChunkedInput.h"
#include "FeedConnection.h"
#include "StreamCursor.h"
#include "ZELNetStatus.h"

using r7fuzz::Require;

namespace {

constexpr size_t kHeaderSize = 152;

// The header frame carries no data the reader hands over but its block
// count: the bytes at the cursor must be that header.
int TakeHeader(const std::string& stream, r7fuzz::StreamCursor& cursor) {
    Require(stream.size() - cursor.offset() >= kHeaderSize);
    int32_t count = 0;
    std::memcpy(&count, stream.data() + cursor.offset() + 4, sizeof count);
    Require(cursor.Take(stream.data() + cursor.offset(), kHeaderSize));
    return count;
}

// One message read into fresh handles, checked against the stream.
bool ReadMessage(ZELNetConnection& connection, const r7fuzz::ChunkedInput& input,
                 r7fuzz::StreamCursor& cursor) {
    KorDataType::BinaryPtr binary;
    KorDataType::BinaryCollectionPtr collection;
    unsigned int kind = 0;
    const int result = connection.Read(binary, collection, kind);
    if (result != 0) {
        Require(result == E_ZEL_READ_FAILED);
        Require(input.ipx == connection.IsConnected());
        return false;
    }
    if (kind == 1) {
        Require(binary && !collection);
        Require(cursor.Take(binary->GetData(), binary->GetSize()));
        return true;
    }
    Require(kind == 2 && collection);
    const int count = TakeHeader(input.stream, cursor);
    Require(count > 0 ? binary && collection->GetCount() == count - 1
                      : !binary && collection->GetCount() == 0);
    if (count > 0) Require(cursor.TakeBlock(*binary));
    for (int i = 0; i < collection->GetCount(); ++i) Require(cursor.TakeBlock(*collection->GetAt(i)));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (16u << 10)) return 0;
    const r7fuzz::ChunkedInput input = r7fuzz::SplitChunkedInput(data, size);
    r7fuzz::StreamCursor cursor(input.stream);
    r7fuzz::FeedConnection(
        input, [&](ZELNetConnection& connection) { return ReadMessage(connection, input, cursor); });
    return 0;
}
