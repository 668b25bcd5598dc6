#include "RecentPeers.h"

#include <algorithm>

namespace r7tool {

bool RecentPeers::Note(uint64_t key) {
    // Mixed, so that every bit of the key picks the shard and the bucket;
    // never 0, which marks a free place.
    uint64_t print = (key ^ (key >> 33)) * 0x9E3779B97F4A7C15u;
    print = (print ^ (print >> 29)) | 1u;
    Shard& shard = shards_[print % kShards];
    std::lock_guard<std::mutex> lock(shard.mutex);
    Bucket& bucket = shard.buckets[(print / kShards) % kBucketsPerShard];
    const auto found = std::find(bucket.begin(), bucket.end(), print);
    const bool fresh = found == bucket.end();
    // To the front, pushing the others back (the last one out when fresh).
    std::move_backward(bucket.begin(), fresh ? bucket.end() - 1 : found, fresh ? bucket.end() : found + 1);
    bucket.front() = print;
    return fresh;
}

}  // namespace r7tool
