// Fuzz target: untrusted datagrams through the collection deserializer, which
// must never read past the buffer and must keep its handles consistent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "BinaryCollectionMessage.h"
#include "ZELNetStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // An exact-size copy, so the address sanitizer sees any read beyond it.
    std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(buffer.get(), data, size);
    KorDataType::BinaryPtr binary;
    KorDataType::BinaryCollectionPtr collection;
    unsigned int kind = 0;
    const int result =
        DeserializeBinaryCollectionFromBuffer(binary, collection, buffer.get(), static_cast<int>(size), kind);
    if (result != 0 && result != 1 && result != E_ZEL_READ_FAILED) __builtin_trap();
    if (result == 0 && kind != 2) __builtin_trap();
    // What was decoded must re-serialize to no more bytes than it came from.
    if (result == 0 && collection) {
        char* out = nullptr;
        unsigned int out_size = 0;
        if (SerializeBinaryCollectionIntoBuffer(binary.get(), collection.get(), &out, &out_size) != 0)
            __builtin_trap();
        if (out_size > size) __builtin_trap();
        ::operator delete(out);
    }
    return 0;
}
