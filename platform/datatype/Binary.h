// Public: a byte buffer and its factories.
#pragma once

#include "OwnershipPolicies.h"
#include "R7PlatformExport.h"
#include "StrongPtr.h"

namespace KorBase {
class Buffer;
}

namespace KorDataType {

// Owns GetSize() bytes. Destroyed with delete (BinaryPtr does that).
class R7PLATFORM_API Binary {
public:
    explicit Binary(unsigned int size);
    Binary(const void* data, unsigned int size);
    virtual ~Binary();
    Binary(const Binary&) = delete;
    Binary& operator=(const Binary&) = delete;

    unsigned int GetSize() const { return size_; }
    char* GetData() { return data_; }
    const char* GetData() const { return data_; }

private:
    unsigned int size_;
    // An empty binary points here instead of at an allocation of its own: a
    // collection of many empty blocks then costs one object per block.
    char no_bytes_;
    char* data_;
};

// size bytes, uninitialised: the caller fills them. Returns null when the
// memory cannot be had. `buffer` is reserved and must be null.
R7PLATFORM_API Binary* CreateBinary(unsigned int size, KorBase::Buffer* buffer);
// A copy of size bytes at data.
R7PLATFORM_API Binary* CreateBinary(const void* data, unsigned int size, KorBase::Buffer* buffer);

using BinaryPtr = KorBase::StrongPtr<Binary, KorBase::DeleteC<Binary>>;

}  // namespace KorDataType
