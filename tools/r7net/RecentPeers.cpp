#include "RecentPeers.h"

#include <algorithm>
#include <functional>

namespace r7tool {

bool RecentPeers::Note(const std::string& key) {
    // Never 0, which marks a free place.
    const uint64_t print = static_cast<uint64_t>(std::hash<std::string>()(key)) | 1u;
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
