// Public: an ordered list of binaries that owns its elements.
#pragma once

#include <vector>

#include "Binary.h"
#include "OwnershipPolicies.h"
#include "R7PlatformExport.h"
#include "StrongPtr.h"

namespace KorDataType {

class R7PLATFORM_API BinaryCollection {
public:
    BinaryCollection();
    virtual ~BinaryCollection();
    BinaryCollection(const BinaryCollection&) = delete;
    BinaryCollection& operator=(const BinaryCollection&) = delete;

    int GetCount() const;
    // Still owned by the collection; null outside 0 .. GetCount()-1.
    Binary* GetAt(int index) const;
    // The sum of the element sizes.
    unsigned int GetTotalSize() const;
    // Appends, taking ownership; a null binary is ignored.
    void Add(Binary* binary);
    // Destroys the collection and its elements (BinaryCollectionPtr uses it).
    void Delete();

private:
    std::vector<Binary*> items_;
};

R7PLATFORM_API BinaryCollection* CreateBinaryCollection();

using BinaryCollectionPtr =
    KorBase::StrongPtr<BinaryCollection, KorBase::DeleteOperatorGeneric<BinaryCollection>>;

}  // namespace KorDataType
