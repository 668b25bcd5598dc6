// Fuzz target: an arbitrary byte stream from a TCP peer, sent at once and
// read frame by frame and message by message until the stream ends; nothing
// may crash or hang.
#include <cstddef>
#include <cstdint>

#include "ChunkedInput.h"
#include "FeedConnection.h"

using r7fuzz::Require;

namespace {

bool ReadMessage(ZELNetConnection& connection) {
    KorDataType::BinaryPtr binary;
    KorDataType::BinaryCollectionPtr collection;
    unsigned int kind = 0;
    return connection.Read(binary, collection, kind) == 0;
}

bool ReadFrame(ZELNetConnection& connection) {
    char* buffer = nullptr;
    unsigned int read = 0;
    if (connection.Read(&buffer, 0, &read) != 0) return false;
    const uint32_t declared = static_cast<uint8_t>(buffer[0]) | static_cast<uint8_t>(buffer[1]) << 8 |
                              static_cast<uint8_t>(buffer[2]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(buffer[3])) << 24;
    Require(declared == read);
    ::operator delete(buffer);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    // The first byte picks the protocol (TCP closes on failure, IPX does not)
    // and the kind of read; the rest is the stream. A connection left open
    // after a failure would read on from an out-of-step stream, so every
    // failure ends the input.
    r7fuzz::ChunkedInput input;
    input.ipx = (data[0] & 1) == 0;
    input.stream.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool collections = (data[0] & 2) != 0;
    r7fuzz::FeedConnection(input, collections ? ReadMessage : ReadFrame);
    return 0;
}
