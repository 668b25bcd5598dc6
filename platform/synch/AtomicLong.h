// Public: a 32-bit-or-wider counter changed only by atomic operations.
#pragma once

#include <atomic>

namespace KorSynch {

class AtomicLong {
public:
    explicit AtomicLong(long initial = 0) : value_(initial) {}
    AtomicLong(const AtomicLong&) = delete;
    AtomicLong& operator=(const AtomicLong&) = delete;

    // Both return the new value.
    long Increment() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    long Decrement() { return value_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    long Get() const { return value_.load(std::memory_order_acquire); }
    // Returns the old value.
    long Exchange(long v) { return value_.exchange(v, std::memory_order_acq_rel); }

private:
    std::atomic<long> value_;
};

}  // namespace KorSynch
