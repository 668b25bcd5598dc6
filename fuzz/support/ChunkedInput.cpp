/*
 * Decodes the input in one forward pass that accepts any bytes.
 */
#include "ChunkedInput.h"

namespace r7fuzz {

ChunkedInput SplitChunkedInput(const uint8_t* data, size_t size) {
    ChunkedInput input;
    if (size == 0) return input;
    input.ipx = (data[0] & 0x10) != 0;
    size_t at = 1;
    // Stops early when the input runs out: bytes 0x03, 0x04 give one chunk of 5 and an empty
    // stream.
    for (size_t n = data[0] & 0x0F; n > 0 && at < size; --n, ++at)
        input.chunks.push_back(size_t{data[at]} + 1);
    input.stream.assign(reinterpret_cast<const char*>(data + at), size - at);
    return input;
}

}  // namespace r7fuzz
