// Internal: how a fuzz input for the connection targets is laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace r7fuzz {

// Byte 0: bits 0-3 say how many chunk-size bytes follow (0: the stream goes
// out in one send), bit 4 picks IPX instead of TCP for the connection. Each
// chunk-size byte b means b + 1 bytes per send, the sizes used in turn. The
// bytes after them are the stream. Empty input gives an empty stream.
struct ChunkedInput {
    std::vector<size_t> chunks;
    bool ipx = false;
    std::string stream;
};

ChunkedInput SplitChunkedInput(const uint8_t* data, size_t size);

}  // namespace r7fuzz
