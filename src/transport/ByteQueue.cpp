#include "ByteQueue.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "MemoryBudget.h"

namespace {

// The storage of kReusedBytes this thread gave up last (null: none), freed
// as the thread ends; a queue torn down after that frees its own.
struct ReusedStorage {
    char* storage = nullptr;
    bool ended = false;
    ~ReusedStorage() {
        std::free(storage);
        storage = nullptr;
        ended = true;
    }
};
thread_local ReusedStorage t_reused;

// realloc, but a first storage of the reused size comes from the thread's.
char* grow(char* iStorage, uint64_t iBytes) {
    if (iStorage == nullptr && iBytes == ByteQueue::kReusedBytes && t_reused.storage != nullptr)
        return std::exchange(t_reused.storage, nullptr);
    return static_cast<char*>(std::realloc(iStorage, static_cast<size_t>(iBytes)));
}

// free, but the thread keeps one storage of the reused size.
void giveUp(char* iStorage, uint64_t iBytes) {
    if (iBytes == ByteQueue::kReusedBytes && t_reused.storage == nullptr && !t_reused.ended) {
        t_reused.storage = iStorage;
        return;
    }
    std::free(iStorage);
}

}  // namespace

ByteQueue::~ByteQueue() { clear(); }

ByteQueue::Room ByteQueue::reserve(uint64_t iBytes, uint64_t iCeiling) {
    if (tailRoom() >= iBytes) return Room::Ready;
    // The taken front is given back to the end before any growth.
    if (head_ != 0) {
        if (size_ != 0) std::memmove(storage_, storage_ + head_, size_);
        head_ = 0;
        if (tailRoom() >= iBytes) return Room::Ready;
    }
    const uint64_t exact = size_ + iBytes;
    uint64_t wanted = exact;
    const uint64_t doubled = capacity_ * 2;
    if (doubled > exact) wanted = doubled < iCeiling ? doubled : (iCeiling > exact ? iCeiling : exact);
    if (wanted > SIZE_MAX) return Room::Refused;
    // Near the end of the budget the exact need may still fit.
    if (budget_ != nullptr && !budget_->tryCharge(wanted - capacity_, wanted)) {
        wanted = exact;
        if (!budget_->tryCharge(wanted - capacity_, wanted)) return Room::OverBudget;
    }
    const uint64_t growth = wanted - capacity_;
    char* bigger = grow(storage_, wanted);
    if (bigger == nullptr) {
        if (budget_ != nullptr) budget_->refund(growth);
        return Room::Refused;
    }
    storage_ = bigger;
    capacity_ = wanted;
    return Room::Ready;
}

ByteQueue::Room ByteQueue::reserveBeyondBudget(uint64_t iBytes, bool iChargeFirst) {
    if (iChargeFirst) {
        const Room room = reserve(iBytes);
        if (room != Room::OverBudget) return room;
    } else if (tailRoom() >= iBytes) {
        return Room::Ready;
    }
    if (head_ != 0) {
        if (size_ != 0) std::memmove(storage_, storage_ + head_, size_);
        head_ = 0;
        if (tailRoom() >= iBytes) return Room::Ready;
    }
    // Growing by half at least keeps a reply written in many runs from
    // being copied once per run.
    const uint64_t exact = size_ + iBytes;
    const uint64_t wanted = exact > capacity_ + capacity_ / 2 ? exact : capacity_ + capacity_ / 2;
    if (wanted > SIZE_MAX) return Room::Refused;
    char* bigger = grow(storage_, wanted);
    if (bigger == nullptr) return Room::Refused;
    storage_ = bigger;
    uncharged_ += wanted - capacity_;
    capacity_ = wanted;
    return Room::Ready;
}

ByteQueue::Room ByteQueue::append(const char* iData, uint64_t iBytes) {
    const Room room = reserve(iBytes);
    if (room != Room::Ready) return room;
    if (iBytes != 0) std::memcpy(tail(), iData, static_cast<size_t>(iBytes));
    commit(iBytes);
    return Room::Ready;
}

ByteQueue::Room ByteQueue::appendBeyondBudget(const char* iData, uint64_t iBytes, bool iChargeFirst) {
    const Room room = reserveBeyondBudget(iBytes, iChargeFirst);
    if (room != Room::Ready) return room;
    if (iBytes != 0) std::memcpy(tail(), iData, static_cast<size_t>(iBytes));
    commit(iBytes);
    return Room::Ready;
}

uint64_t ByteQueue::take(char* oData, uint64_t iBytes) {
    const uint64_t taken = iBytes < size_ ? iBytes : size_;
    if (taken != 0) std::memcpy(oData, front(), static_cast<size_t>(taken));
    consume(taken);
    return taken;
}

void ByteQueue::consume(uint64_t iBytes) {
    const uint64_t dropped = iBytes < size_ ? iBytes : size_;
    head_ += dropped;
    size_ -= dropped;
    // Emptying the queue frees its block, so a pointer from front() is dead after the last byte
    // goes.
    if (size_ == 0) clear();
}

void ByteQueue::clear() {
    if (storage_ != nullptr) giveUp(storage_, capacity_);
    if (budget_ != nullptr && capacity_ > uncharged_) budget_->refund(capacity_ - uncharged_);
    storage_ = nullptr;
    uncharged_ = 0;
    capacity_ = 0;
    head_ = 0;
    size_ = 0;
}
