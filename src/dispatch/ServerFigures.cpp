#include "ServerFigures.h"

#include <algorithm>

void ServerFigures::countRequests(uint64_t iMessages, uint64_t iMicroseconds) {
    if (iMessages == 0) return;
    const uint64_t* bound = std::lower_bound(kZELNetDurationBoundsUs,
                                             kZELNetDurationBoundsUs + kZELNetDurationBounds, iMicroseconds);
    durations[static_cast<size_t>(bound - kZELNetDurationBoundsUs)].fetch_add(iMessages,
                                                                              std::memory_order_relaxed);
    duration_sum_us.fetch_add(iMessages * iMicroseconds, std::memory_order_relaxed);
}

void ServerFigures::countHandshakeDone() { handshakes_done.fetch_add(1, std::memory_order_relaxed); }

void ServerFigures::countHandshakeFailed(ZELNetHandshakeFailure iWhy) {
    const size_t kind = iWhy >= 0 && iWhy < ZEL_HANDSHAKE_FAILURE_KINDS
                            ? static_cast<size_t>(iWhy)
                            : static_cast<size_t>(ZEL_HANDSHAKE_OTHER);
    handshakes_failed[kind].fetch_add(1, std::memory_order_relaxed);
}

void ServerFigures::copyTo(ZELNetServerFigures& oFigures) const {
    uint64_t below = 0;
    for (size_t i = 0; i < durations.size(); ++i) {
        below += durations[i].load(std::memory_order_relaxed);
        oFigures.request_duration_buckets[i] = below;
    }
    oFigures.request_duration_sum_us = duration_sum_us.load(std::memory_order_relaxed);
    oFigures.tls_handshakes_completed = handshakes_done.load(std::memory_order_relaxed);
    for (size_t i = 0; i < handshakes_failed.size(); ++i)
        oFigures.tls_handshakes_failed[i] = handshakes_failed[i].load(std::memory_order_relaxed);
}
