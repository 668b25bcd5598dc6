// Public: the virtual base of every shared, reference-counted object.
#pragma once

namespace KorBase {

// No data; AddRef and Release are supplied by the implementing class. The
// special members only set the object up: copying a count makes no sense.
class ReferenceCounted {
public:
    ReferenceCounted() {}
    ReferenceCounted(const ReferenceCounted&) {}
    ReferenceCounted& operator=(const ReferenceCounted&) { return *this; }
    virtual ~ReferenceCounted() {}

    // Both return the count after the change; callers in the library ignore it.
    virtual long AddRef() = 0;
    virtual long Release() = 0;
};

}  // namespace KorBase
