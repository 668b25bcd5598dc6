#include "BinaryCollection.h"

#include <atomic>
#include <climits>
#include <cstddef>

#include "DataTypeTesting.h"

namespace KorDataType {

namespace {

std::atomic<int> collection_failures_left{0};

// Takes one armed failure, if any is left.
bool TakeInjectedFailure() {
    int left = collection_failures_left.load(std::memory_order_relaxed);
    while (left > 0) {
        if (collection_failures_left.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

}  // namespace

void Testing::FailCollectionCreations(int times) { collection_failures_left.store(times); }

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
    if (TakeInjectedFailure()) return nullptr;
    try {
        return new BinaryCollection();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace KorDataType
