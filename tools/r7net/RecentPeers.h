// The r7net tool: which datagram senders were seen lately, in memory of a fixed size.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace r7tool {

// Fingerprints of sender keys in buckets of four, shared out among locks of
// their own (every datagram looks its sender up). It never grows: a sender
// new to its bucket takes the place of the one heard from longest ago, so
// any number of senders costs the same 128 KiB. A sender pushed out may be
// taken for new when it comes back, and one whose fingerprint another
// shares for one already seen: the count is close, never unbounded.
class RecentPeers {
public:
    // True when the key, one that stands for a sender, was not in the table
    // (it is now).
    bool Note(uint64_t key);

private:
    static constexpr size_t kShards = 16;
    static constexpr size_t kBucketsPerShard = 256;
    static constexpr size_t kWays = 4;
    using Bucket = std::array<uint64_t, kWays>;  // most recent first; 0: free
    struct Shard {
        std::mutex mutex;
        std::array<Bucket, kBucketsPerShard> buckets{};
    };

    std::array<Shard, kShards> shards_;
};

}  // namespace r7tool
