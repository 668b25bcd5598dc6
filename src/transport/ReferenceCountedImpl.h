// Internal: the one reference count of a connection (and of a client).
#pragma once

#include "AtomicLong.h"
#include "ReferenceCounted.h"

class ReferenceCountedImpl : public virtual KorBase::ReferenceCounted {
public:
    ReferenceCountedImpl();
    ~ReferenceCountedImpl() override;

    // Atomic; no lock. The Release that brings the count to 0 destroys the
    // object through its virtual destructor.
    long AddRef() override;
    long Release() override;

protected:
    // Called by Release when the count is 1, just before the final decrement.
    virtual void OnLastRelease();

private:
    KorSynch::AtomicLong ref_count;
};
