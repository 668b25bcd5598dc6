#include "Binary.h"

#include <cstring>
#include <new>

namespace KorDataType {

// new char[] without an initialiser leaves the bytes as they are: the network
// reads straight into them, so zeroing would be wasted work.
Binary::Binary(unsigned int size)
    : size_(size), no_bytes_(0), data_(size != 0 ? new char[size] : &no_bytes_) {}

Binary::Binary(const void* data, unsigned int size) : Binary(size) {
    if (size != 0) std::memcpy(data_, data, size);
}

Binary::~Binary() {
    if (data_ != &no_bytes_) delete[] data_;
}

Binary* CreateBinary(unsigned int size, KorBase::Buffer*) {
    try {
        return new Binary(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Binary* CreateBinary(const void* data, unsigned int size, KorBase::Buffer*) {
    if (data == nullptr && size != 0) return nullptr;
    try {
        return new Binary(data, size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace KorDataType
