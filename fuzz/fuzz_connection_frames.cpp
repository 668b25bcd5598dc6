// Fuzz target: a TCP peer's byte stream, sent in chunks the input chooses,
// read frame by frame through a connection. Every frame must come back whole
// and in order, a failure must be a read failure that closes a TCP
// connection, and nothing may crash, hang or stay open.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ChunkedInput.h"
#include "FeedConnection.h"
#include "StreamCursor.h"
#include "ZELNetStatus.h"

using r7fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (16u << 10)) return 0;
    const r7fuzz::ChunkedInput input = r7fuzz::SplitChunkedInput(data, size);
    r7fuzz::StreamCursor cursor(input.stream);
    r7fuzz::FeedConnection(input, [&](ZELNetConnection& connection) {
        char* frame = nullptr;
        unsigned int length = 0;
        const int result = connection.Read(&frame, 0, &length);
        if (result != 0) {
            Require(result == E_ZEL_READ_FAILED && frame == nullptr && length == 0);
            Require(input.ipx == connection.IsConnected());
            return false;
        }
        std::unique_ptr<char, void (*)(void*)> owned(frame, ::operator delete);
        Require(cursor.Take(frame, length));
        return true;
    });
    return 0;
}
