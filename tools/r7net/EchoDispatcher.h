// The r7net tool: the dispatcher of the echo host.
#pragma once

#include <r7net/ZELNetCloseObserver.h>
#include <r7net/ZELNetDispatcher.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "RecentPeers.h"

namespace r7tool {

struct EchoTotals {
    // Stream connections, or datagram senders not heard from lately (see
    // RecentPeers).
    uint64_t connections = 0;
    uint64_t messages = 0;
    uint64_t bytes = 0;  // received, headers included
};

// Answers every message with itself: an ordinary frame goes back as the
// same bytes, a collection message as the same collection, a datagram to
// its sender. Runs on the server's network threads; as the server's close
// observer it hears the ends no Dispatch saw, so that no ended connection
// stays in its count.
class EchoDispatcher : public ZELNetDispatcher, public ZELNetCloseObserver {
public:
    // timeout_ms > 0: each stream Dispatch sets it first, for receiving and
    // for sending, so that a stalled peer costs its thread that long only.
    EchoDispatcher(bool datagram, int timeout_ms) : datagram_(datagram), timeout_ms_(timeout_ms) {}
    int Dispatch(ZELChannel* iChannel) override;
    void OnServerClose(ZELChannel* iChannel, int iReason) noexcept override;
    EchoTotals Totals() const;

private:
    int echoStream(ZELChannel& channel);
    int echoDatagram(ZELChannel& channel);
    void noteConnection(uintptr_t key);
    void noteConnectionEnded(uintptr_t key);
    void countEcho(uintptr_t key, uint64_t size);

    // Stream connections seen and not yet ended, in shards of their own
    // lock: every request looks its connection up, on every thread. They
    // are as many as the server holds at once; datagram senders, which
    // never end, go to senders_ instead. Each shard also counts what its
    // connections echoed, on the line of its lock, which the request has
    // just taken: no line is written by every thread on every request.
    struct alignas(64) Shard {
        std::mutex mutex;
        std::atomic<uint64_t> messages{0};
        std::atomic<uint64_t> bytes{0};
        std::unordered_set<uintptr_t> live;
    };
    // Connections are aligned objects: their low bits say nothing.
    Shard& shardOf(uintptr_t key) { return shards_[(key >> 6) % shards_.size()]; }

    const bool datagram_;
    const int timeout_ms_;
    std::atomic<uint64_t> connections_{0};
    std::array<Shard, 16> shards_;
    RecentPeers senders_;
};

}  // namespace r7tool
