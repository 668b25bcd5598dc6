// Internal: the record a network thread publishes while it runs, with the counters of what it did.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ZELNetThreadInfo.h"

// The loop's own record: the five fields every copy carries, and beside
// them the thread's counters, which only ThreadSnapshot copies take (the
// public record keeps its size). Only the loop's thread adds; others read.
class CountedThreadInfo : public ZELNetThreadInfo {
public:
    CountedThreadInfo();
    // Unregistered first: a pool copying the counters must not meet a
    // record half destroyed.
    ~CountedThreadInfo() override;
    CountedThreadInfo(const CountedThreadInfo&) = delete;
    CountedThreadInfo& operator=(const CountedThreadInfo&) = delete;

    // Adds iCount to one counter: the loop's per-request counting touches
    // only the counters that moved.
    void add(uint64_t ZELNetThreadCounters::*iCounter, uint64_t iCount);
    void readCounters(ZELNetThreadCounters& oCounters) const;

private:
    static constexpr size_t kCounters = sizeof(ZELNetThreadCounters) / sizeof(uint64_t);
    std::atomic<uint64_t> counters_[kCounters];
};
