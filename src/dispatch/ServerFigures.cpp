/*
 * Keeps request durations and handshake outcomes in relaxed atomics, so that counting takes no
 * lock. Durations go to the calling thread's shard, and copyTo adds the shards into one cumulative
 * histogram.
 */
#include "ServerFigures.h"

#include <algorithm>

size_t ServerFigures::threadShard() {
    static std::atomic<size_t> next{0};
    // Threads take shards in turn, once for their lifetime: with 8 shards the ninth thread shares
    // the first one's, which stays correct because the counts are atomic.
    thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return mine;
}

void ServerFigures::countRequests(uint64_t iMessages, uint64_t iMicroseconds) {
    if (iMessages == 0) return;
    // Finds the first bound not below the duration, so a duration equal to a bound falls in that
    // bound's bucket; one past the last bound falls in the extra last bucket.
    const uint64_t* bound = std::lower_bound(kZELNetDurationBoundsUs,
                                             kZELNetDurationBoundsUs + kZELNetDurationBounds, iMicroseconds);
    DurationShard& shard = shards[threadShard()];
    shard.durations[static_cast<size_t>(bound - kZELNetDurationBoundsUs)].fetch_add(
        iMessages, std::memory_order_relaxed);
    // Each message is charged the full call: 3 messages in 200 microseconds add 600.
    shard.sum_us.fetch_add(iMessages * iMicroseconds, std::memory_order_relaxed);
}

void ServerFigures::countHandshakeDone() { handshakes_done.fetch_add(1, std::memory_order_relaxed); }

void ServerFigures::countHandshakeFailed(ZELNetHandshakeFailure iWhy) {
    // A value outside the known kinds must not index the array, so it counts as other.
    const size_t kind = iWhy >= 0 && iWhy < ZEL_HANDSHAKE_FAILURE_KINDS
                            ? static_cast<size_t>(iWhy)
                            : static_cast<size_t>(ZEL_HANDSHAKE_OTHER);
    handshakes_failed[kind].fetch_add(1, std::memory_order_relaxed);
}

void ServerFigures::copyTo(ZELNetServerFigures& oFigures) const {
    // Runs on across the buckets: shard totals of 4, 0 and 3 are reported as 4, 4 and 7.
    uint64_t below = 0;
    for (size_t i = 0; i < shards[0].durations.size(); ++i) {
        for (const DurationShard& shard : shards) below += shard.durations[i].load(std::memory_order_relaxed);
        oFigures.request_duration_buckets[i] = below;
    }
    uint64_t sum_us = 0;
    for (const DurationShard& shard : shards) sum_us += shard.sum_us.load(std::memory_order_relaxed);
    oFigures.request_duration_sum_us = sum_us;
    oFigures.tls_handshakes_completed = handshakes_done.load(std::memory_order_relaxed);
    for (size_t i = 0; i < handshakes_failed.size(); ++i)
        oFigures.tls_handshakes_failed[i] = handshakes_failed[i].load(std::memory_order_relaxed);
}
