/*
 * Counts samples in buckets: values below 128 get one each, and each power of two above that is
 * split into 128 equal parts. Quantile walks the counts upward and turns the bucket it stops in
 * back into a value. Merging adds counts index by index, since all instances have the same
 * buckets.
 */
#include "LatencyStats.h"

#include <algorithm>
#include <cmath>

namespace r7tool {

namespace {

// 2^7 buckets per power of two: below 1% relative error.
constexpr int kSubBits = 7;
constexpr uint64_t kSubCount = uint64_t{1} << kSubBits;
constexpr size_t kBucketCount = (64 - kSubBits + 1) * kSubCount;

// The builtin is undefined for 0; bucketOf returns earlier for values below 128.
int highestBit(uint64_t v) { return 63 - __builtin_clzll(v); }

}  // namespace

LatencyStats::LatencyStats() : buckets_(kBucketCount, 0), count_(0), max_(0) {}

// 1000 has highest bit 9, so shift is 2 and the index 3 * 128 + (250 - 128) = 506;
// bucketValue(506) gives 1000 + 2.
size_t LatencyStats::bucketOf(uint64_t value) {
    if (value < kSubCount) return static_cast<size_t>(value);
    const int shift = highestBit(value) - kSubBits;
    return static_cast<size_t>((static_cast<uint64_t>(shift + 1) << kSubBits) +
                               ((value >> shift) - kSubCount));
}

uint64_t LatencyStats::bucketValue(size_t bucket) {
    if (bucket < kSubCount) return bucket;
    const int shift = static_cast<int>(bucket >> kSubBits) - 1;
    const uint64_t low = (kSubCount + (bucket & (kSubCount - 1))) << shift;
    return low + ((uint64_t{1} << shift) >> 1);  // the middle of the bucket
}

void LatencyStats::Add(uint64_t nanoseconds) {
    ++buckets_[bucketOf(nanoseconds)];
    ++count_;
    max_ = std::max(max_, nanoseconds);
}

void LatencyStats::Merge(const LatencyStats& other) {
    for (size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
    count_ += other.count_;
    max_ = std::max(max_, other.max_);
}

uint64_t LatencyStats::Quantile(double q) const {
    if (count_ == 0) return 0;
    const uint64_t rank =
        std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_))));
    uint64_t seen = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
        seen += buckets_[i];
        // A bucket's middle can exceed the largest sample: 1000 alone would read as 1002.
        if (seen >= rank) return std::min(bucketValue(i), max_);
    }
    return max_;
}

}  // namespace r7tool
