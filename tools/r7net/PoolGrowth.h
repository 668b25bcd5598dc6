// The r7net tool: grows a server's pool of network threads while every thread is full or held.
#pragma once

#include <r7net/ZELNetServer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

namespace r7tool {

// One network thread serves at most this many connections.
constexpr int kConnectionsPerThread = 64;
// Every thread inside a dispatch and no request answered for this long:
// the threads are held (by peers that stall, or by slow work), and nobody
// accepts a new client until a time-out ends those dispatches.
constexpr std::chrono::milliseconds kHeldAfter{1000};

// Adds a thread (AddThread) when every thread holds its 64 connections, or
// when every thread has been held as above, up to a limit; says so on out
// each time, and once when the limit is reached.
class PoolGrowth {
public:
    // answered: how many requests the host has answered so far.
    PoolGrowth(ZELNetServer& server, int max_threads, std::function<uint64_t()> answered)
        : server_(server),
          max_threads_(max_threads),
          answered_(std::move(answered)),
          quiet_since_(std::chrono::steady_clock::now()) {}
    // One look at the thread records; call it every so often.
    void Check(std::ostream& out);

private:
    enum class Reason { None, Full, Held };

    Reason lookAtThreads(int& threads);
    // Whether every thread has been dispatching with no request answered
    // for kHeldAfter, given whether every thread is dispatching now.
    bool heldFor(bool all_dispatching, std::chrono::steady_clock::time_point now);
    void grow(Reason reason, int threads, std::ostream& out);

    ZELNetServer& server_;
    const int max_threads_;
    std::function<uint64_t()> answered_;
    // Since when every thread has been dispatching with answered_ unchanged.
    uint64_t last_answered_ = 0;
    std::chrono::steady_clock::time_point quiet_since_;
    // The thread count and reason of the last "cannot grow" line written.
    int reported_at_ = 0;
    Reason reported_for_ = Reason::None;
};

}  // namespace r7tool
