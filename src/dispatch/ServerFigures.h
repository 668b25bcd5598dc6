// Internal: the counts a server keeps across its threads and its starts: request durations, TLS handshakes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "ZELNetServerFigures.h"

// Counted by the network threads, read by any thread; every count only
// grows, and a snapshot taken while they count is of counts each correct
// on its own (a bucket may lead the sum by a request).
class ServerFigures {
public:
    // iMessages read whole by one Dispatch that took iMicroseconds.
    void countRequests(uint64_t iMessages, uint64_t iMicroseconds);
    void countHandshakeDone();
    void countHandshakeFailed(ZELNetHandshakeFailure iWhy);
    // The counts of oFigures; the memory fields are left as they are.
    void copyTo(ZELNetServerFigures& oFigures) const;

private:
    // Every network thread counts every request: in one set of counts, its
    // cache line would pass between their CPUs on each. Each thread counts
    // in a shard of its own (while there are no more threads than shards);
    // the snapshot adds them up.
    static constexpr size_t kShards = 8;
    struct alignas(64) DurationShard {
        // Each bucket here holds only its own range.
        std::array<std::atomic<uint64_t>, kZELNetDurationBounds + 1> durations{};
        std::atomic<uint64_t> sum_us{0};
    };
    static size_t threadShard();

    std::array<DurationShard, kShards> shards;
    std::atomic<uint64_t> handshakes_done{0};
    std::array<std::atomic<uint64_t>, ZEL_HANDSHAKE_FAILURE_KINDS> handshakes_failed{};
};
