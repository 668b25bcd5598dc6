/*
 * The count starts at 0, so an owner must call AddRef before any Release; OnLastRelease runs while
 * the object is still whole.
 */
#include "ReferenceCountedImpl.h"

ReferenceCountedImpl::ReferenceCountedImpl() : ref_count(0) {}

ReferenceCountedImpl::~ReferenceCountedImpl() = default;

long ReferenceCountedImpl::AddRef() { return ref_count.Increment(); }

long ReferenceCountedImpl::Release() {
    if (ref_count.Get() == 1) OnLastRelease();
    long remaining = ref_count.Decrement();
    if (remaining == 0) delete this;
    return remaining;
}

void ReferenceCountedImpl::OnLastRelease() {}
