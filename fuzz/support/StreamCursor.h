// Internal: checks what a reader returned against the stream the peer sent.
#pragma once

#include <cstddef>
#include <string>

#include "Binary.h"

namespace r7fuzz {

// Walks the sent stream as the reader consumes it, so that a frame or block
// that comes back lost, reordered or changed is seen at once.
class StreamCursor {
public:
    explicit StreamCursor(const std::string& stream) : stream_(stream) {}

    // The next `length` bytes of the stream are these.
    bool Take(const char* data, size_t length);
    // The next bytes are a block: its 4-byte little-endian length (the
    // payload's size + 4), then exactly the binary's bytes.
    bool TakeBlock(const KorDataType::Binary& block);
    size_t offset() const { return offset_; }

private:
    const std::string& stream_;
    size_t offset_ = 0;
};

}  // namespace r7fuzz
