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

void CountedThreadInfo::add(uint64_t ZELNetThreadCounters::*iCounter, uint64_t iCount) {
    static const ZELNetThreadCounters kLayout{};
    const size_t index = static_cast<size_t>(reinterpret_cast<const char*>(&(kLayout.*iCounter)) -
                                             reinterpret_cast<const char*>(&kLayout)) /
                         sizeof(uint64_t);
    // One writer: a load and a store, without the cost of a locked add on
    // every request.
    counters_[index].store(counters_[index].load(std::memory_order_relaxed) + iCount,
                           std::memory_order_relaxed);
}

void CountedThreadInfo::readCounters(ZELNetThreadCounters& oCounters) const {
    uint64_t values[kCounters];
    for (size_t i = 0; i < kCounters; ++i) values[i] = counters_[i].load(std::memory_order_relaxed);
    std::memcpy(&oCounters, values, sizeof values);
}
