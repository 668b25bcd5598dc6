// Internal: bytes in arrival order, in storage charged to a memory budget.
#pragma once

#include <cstdint>

class MemoryBudget;

// Written at the end, taken from the front. Its storage is charged to the
// budget (if any) before it grows, and is given up and refunded whenever
// the queue runs empty, so a quiet connection holds no storage at all. A
// storage of kReusedBytes, the size most queues of small messages start
// with and empty again at once, is kept by the thread that gave it up, one
// a thread, for the next such queue that thread fills: most small requests
// then cost no allocation. Not thread-safe: its owner serialises the calls.
class ByteQueue {
public:
    enum class Room { Ready, OverBudget, Refused };
    static constexpr uint64_t kReusedBytes = 16384;

    explicit ByteQueue(MemoryBudget* iBudget = nullptr) : budget_(iBudget) {}
    // The budget later storage is charged to; only while the queue holds no storage.
    void chargeTo(MemoryBudget* iBudget) { budget_ = iBudget; }
    ~ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    // Room for at least iBytes more at the end. The storage at least doubles
    // when it grows, so appending costs few copies, but never past
    // iCeiling bytes (when that still holds iBytes more): what the owner
    // knows the queue will need. OverBudget: the budget has not that much
    // left; Refused: the allocation failed. Either way the queue is as it was.
    Room reserve(uint64_t iBytes, uint64_t iCeiling = UINT64_MAX);
    // Room for iBytes more whatever the budget has left: what it cannot
    // cover (or all of it, when !iChargeFirst) is held uncharged, for bytes
    // the owner must keep anyway, such as a reply its host has written.
    // Refused only when the allocation fails.
    Room reserveBeyondBudget(uint64_t iBytes, bool iChargeFirst);
    char* tail() { return storage_ + head_ + size_; }
    uint64_t tailRoom() const { return capacity_ - head_ - size_; }
    // iBytes written at tail() join the queue.
    void commit(uint64_t iBytes) { size_ += iBytes; }
    // reserve and copy in one step.
    Room append(const char* iData, uint64_t iBytes);
    // reserveBeyondBudget and copy in one step.
    Room appendBeyondBudget(const char* iData, uint64_t iBytes, bool iChargeFirst);

    const char* front() const { return storage_ + head_; }
    uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Copies up to iBytes from the front and drops them; returns how many.
    uint64_t take(char* oData, uint64_t iBytes);
    // Drops up to iBytes from the front.
    void consume(uint64_t iBytes);
    // Frees the storage and refunds it.
    void clear();
    // What the storage costs the budget now.
    uint64_t capacity() const { return capacity_ - uncharged_; }

private:
    MemoryBudget* budget_;
    char* storage_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t head_ = 0;
    uint64_t size_ = 0;
    // The part of capacity_ the budget did not cover.
    uint64_t uncharged_ = 0;
};
