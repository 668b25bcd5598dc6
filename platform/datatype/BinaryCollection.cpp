#include "BinaryCollection.h"

#include <malloc.h>

#include <atomic>
#include <climits>
#include <cstddef>

#include "DataTypeTesting.h"

namespace KorDataType {

namespace {

std::atomic<int> collection_failures_left{0};

// Past this many bytes freed at once, the C library is asked to give free
// pages back (see the destructor).
constexpr size_t kGiveBackThreshold = size_t{8} << 20;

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

bool Testing::ClearFailedCollectionCreations() { return collection_failures_left.exchange(0) > 0; }

BinaryCollection::BinaryCollection() = default;

// A large collection is most often a message received from a peer, in as
// many pieces as it had blocks. Freed, those pieces leave free pages spread
// through the heap that the C library keeps for later unless asked, so the
// process would stay as large as the largest message it ever held after its
// peer has gone. Asking costs a walk of the heap, small beside receiving
// the megabytes that trigger it.
BinaryCollection::~BinaryCollection() {
    size_t freed = items_.capacity() * sizeof(Binary*);
    for (Binary* b : items_) {
        freed += sizeof(Binary) + b->GetSize();
        delete b;
    }
    if (freed >= kGiveBackThreshold) malloc_trim(0);
}

int BinaryCollection::GetCount() const { return static_cast<int>(items_.size()); }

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

void BinaryCollection::Delete() { delete this; }

BinaryCollection* CreateBinaryCollection() {
    if (TakeInjectedFailure()) return nullptr;
    try {
        return new BinaryCollection();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace KorDataType
