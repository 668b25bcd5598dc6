#include "PoolGrowth.h"

#include <r7net/ZELNetThreadInfo.h>

#include <algorithm>
#include <string>

#include "EchoServer.h"
#include "OutputFormat.h"

namespace r7tool {

bool PoolGrowth::heldFor(bool all_dispatching, std::chrono::steady_clock::time_point now) {
    const uint64_t answered = answered_();
    if (!all_dispatching || answered != last_answered_) {
        last_answered_ = answered;
        quiet_since_ = now;
        return false;
    }
    return now - quiet_since_ >= kHeldAfter;
}

PoolGrowth::Reason PoolGrowth::lookAtThreads(int& threads) {
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    server_.GetThreadInfos(count, infos);
    bool full = count > 0;
    bool dispatching = count > 0;
    for (int i = 0; i < count; ++i) {
        int32_t state = 0, connections = 0, index = 0, socket = 0, total = 0;
        infos[i].GetNetThreadInfo(state, connections, index, socket, total);
        full = full && connections >= kConnectionsPerThread;
        dispatching = dispatching && state == NET_THREAD_PROCESSING_INPUT;
    }
    if (infos != nullptr) ZELNetFreeThreadInfos(infos);
    threads = count;
    const bool held = heldFor(dispatching, std::chrono::steady_clock::now());
    return full ? Reason::Full : held ? Reason::Held : Reason::None;
}

void PoolGrowth::grow(Reason reason, int threads, std::ostream& out) {
    const std::string why = reason == Reason::Full
                                ? "r7net: all threads full (" +
                                      Counted(static_cast<uint64_t>(threads), "thread") + " of " +
                                      std::to_string(kConnectionsPerThread) + " connections)"
                                : "r7net: all threads held in one dispatch for a second or more (" +
                                      Counted(static_cast<uint64_t>(threads), "thread") + ")";
    if (threads >= max_threads_) {
        out << why << " and --max-threads reached; new clients wait" << std::endl;
        reported_at_ = threads;
        reported_for_ = reason;
        return;
    }
    const int status = server_.AddThread();
    if (status != 0) {
        out << why << "; adding one gave " << StatusText(status) << std::endl;
        reported_at_ = threads;
        reported_for_ = reason;
        return;
    }
    out << why << "; added thread " << threads + 1 << " (at most " << max_threads_ << ")" << std::endl;
    // The next thread for held threads only after another held second.
    quiet_since_ = std::chrono::steady_clock::now();
}

void PoolGrowth::Check(std::ostream& out) {
    int threads = 0;
    const Reason reason = lookAtThreads(threads);
    if (reason == Reason::None || (reported_at_ == threads && reported_for_ == reason)) return;
    // A burst of connections fills threads faster than one a check: full
    // threads grow by a quarter at a time, so thousands of clients waiting in
    // the listen queue find room within a second or two, not a minute.
    const int steps = reason == Reason::Full ? std::max(1, threads / 4) : 1;
    for (int i = 0; i < steps; ++i, ++threads) {
        grow(reason, threads, out);
        // At the limit, or the pool refused: said once, and no more this check.
        if (reported_at_ == threads) return;
    }
}

}  // namespace r7tool
