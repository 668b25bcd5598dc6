#include "CountedThreadInfo.h"

#include <cstring>
#include <type_traits>

// The counters are walked as an array of the struct's fields, so that a
// new counter needs no line here.
static_assert(std::is_trivially_copyable<ZELNetThreadCounters>::value &&
                  sizeof(ZELNetThreadCounters) % sizeof(uint64_t) == 0 &&
                  alignof(ZELNetThreadCounters) == alignof(uint64_t),
              "ZELNetThreadCounters holds uint64_t fields only");

CountedThreadInfo::CountedThreadInfo() : ZELNetThreadInfo() {
    for (std::atomic<uint64_t>& counter : counters_) counter.store(0, std::memory_order_relaxed);
}

CountedThreadInfo::~CountedThreadInfo() { UnregisterFromThread(); }

void CountedThreadInfo::addCounters(const ZELNetThreadCounters& iDelta) {
    uint64_t delta[kCounters];
    std::memcpy(delta, &iDelta, sizeof delta);
    // One writer: a load and a store, without the cost of a locked add on
    // every request.
    for (size_t i = 0; i < kCounters; ++i)
        if (delta[i] != 0)
            counters_[i].store(counters_[i].load(std::memory_order_relaxed) + delta[i],
                               std::memory_order_relaxed);
}

void CountedThreadInfo::readCounters(ZELNetThreadCounters& oCounters) const {
    uint64_t values[kCounters];
    for (size_t i = 0; i < kCounters; ++i) values[i] = counters_[i].load(std::memory_order_relaxed);
    std::memcpy(&oCounters, values, sizeof values);
}
