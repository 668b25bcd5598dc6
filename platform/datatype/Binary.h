// Public: a byte buffer and its factories.
#pragma once

#include <memory>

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
    char* GetData() { return data_.get(); }
    const char* GetData() const { return data_.get(); }

private:
    unsigned int size_;
    std::unique_ptr<char[]> data_;
};

// size bytes, uninitialised: the caller fills them. Returns null when the
// memory cannot be had. `buffer` is reserved and must be null.
R7PLATFORM_API Binary* CreateBinary(unsigned int size, KorBase::Buffer* buffer);
// A copy of size bytes at data.
R7PLATFORM_API Binary* CreateBinary(const void* data, unsigned int size, KorBase::Buffer* buffer);

using BinaryPtr = KorBase::StrongPtr<Binary, KorBase::DeleteC<Binary>>;

}  // namespace KorDataType
