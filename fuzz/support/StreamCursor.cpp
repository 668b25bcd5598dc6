/*
 * Compares returned bytes with the sent stream, moving forward only on a match.
 */
#include "StreamCursor.h"

#include <cstdint>
#include <cstring>

namespace r7fuzz {

bool StreamCursor::Take(const char* data, size_t length) {
    // offset_ never exceeds the stream's size, so this subtraction cannot wrap, while offset_ +
    // length could.
    if (length > stream_.size() - offset_) return false;
    if (length != 0 && std::memcmp(stream_.data() + offset_, data, length) != 0) return false;
    offset_ += length;
    return true;
}

bool StreamCursor::TakeBlock(const KorDataType::Binary& block) {
    // A 3-byte payload gives length 7, so the field is 07 00 00 00.
    const uint32_t length = block.GetSize() + 4u;
    const char field[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                           static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
    return Take(field, sizeof field) && Take(block.GetData(), block.GetSize());
}

}  // namespace r7fuzz
