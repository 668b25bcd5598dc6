#include "BinaryCollection.h"

#include <climits>

namespace KorDataType {

BinaryCollection::BinaryCollection() = default;

BinaryCollection::~BinaryCollection() {
    for (Binary* b : items_) delete b;
}

int BinaryCollection::GetCount() const {
    return static_cast<int>(items_.size());
}

Binary* BinaryCollection::GetAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(index)];
}

unsigned int BinaryCollection::GetTotalSize() const {
    // Saturates: a wrapped sum would understate the size in the traces.
    unsigned long long total = 0;
    for (const Binary* b : items_) {
        total += b->GetSize();
        if (total >= UINT_MAX) return UINT_MAX;
    }
    return static_cast<unsigned int>(total);
}

void BinaryCollection::Add(Binary* binary) {
    if (binary == nullptr) return;
    // Ownership passes only once the slot exists: if the vector cannot grow,
    // the binary is destroyed rather than leaked, as the caller gave it up.
    try {
        items_.push_back(binary);
    } catch (...) {
        delete binary;
        throw;
    }
}

void BinaryCollection::Delete() {
    delete this;
}

BinaryCollection* CreateBinaryCollection() {
    try {
        return new BinaryCollection();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace KorDataType
