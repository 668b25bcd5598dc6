// The r7net tool: grows a server's pool of network threads while every thread is full.
#pragma once

#include <r7net/ZELNetServer.h>

#include <ostream>

namespace r7tool {

// One network thread serves at most this many connections.
constexpr int kConnectionsPerThread = 64;

// Adds a thread (AddThread) when every thread holds its 64 connections, up
// to a limit; says so on out each time, and once when the limit is reached.
class PoolGrowth {
public:
    PoolGrowth(ZELNetServer& server, int max_threads) : server_(server), max_threads_(max_threads) {}
    // One look at the thread records; call it every so often.
    void Check(std::ostream& out);

private:
    ZELNetServer& server_;
    const int max_threads_;
    // The thread count at which the last "cannot grow" line was written.
    int reported_at_ = 0;
};

}  // namespace r7tool
