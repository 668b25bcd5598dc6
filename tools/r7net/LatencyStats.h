// The r7net tool: round-trip times in a fixed-size histogram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace r7tool {

// Buckets of about 1% width over nanoseconds, so a long run costs no more
// memory than a short one; the maximum is kept exactly. Not thread-safe:
// one per thread, merged at the end.
class LatencyStats {
public:
    LatencyStats();
    void Add(uint64_t nanoseconds);
    void Merge(const LatencyStats& other);
    uint64_t Count() const { return count_; }
    uint64_t Max() const { return max_; }
    // The value below which the fraction q (0..1) of the samples lie; 0 when empty.
    uint64_t Quantile(double q) const;

private:
    static size_t bucketOf(uint64_t value);
    static uint64_t bucketValue(size_t bucket);
    std::vector<uint64_t> buckets_;
    uint64_t count_;
    uint64_t max_;
};

}  // namespace r7tool
