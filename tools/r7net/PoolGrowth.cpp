#include "PoolGrowth.h"

#include <string>

#include "EchoServer.h"
#include "OutputFormat.h"

namespace r7tool {

namespace {

// The pool's thread count, and whether each of them is full.
bool allFull(ZELNetServer& server, int& threads) {
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    server.GetThreadInfos(count, infos);
    bool full = count > 0;
    for (int i = 0; i < count; ++i) {
        int32_t state = 0, connections = 0, index = 0, socket = 0, total = 0;
        infos[i].GetNetThreadInfo(state, connections, index, socket, total);
        full = full && connections >= kConnectionsPerThread;
    }
    if (infos != nullptr) ZELNetFreeThreadInfos(infos);
    threads = count;
    return full;
}

}  // namespace

void PoolGrowth::Check(std::ostream& out) {
    int threads = 0;
    if (!allFull(server_, threads) || reported_at_ == threads) return;
    const std::string full = "r7net: all threads full (" + Counted(static_cast<uint64_t>(threads), "thread") +
                             " of " + std::to_string(kConnectionsPerThread) + " connections)";
    if (threads >= max_threads_) {
        out << full << " and --max-threads reached; new clients wait" << std::endl;
        reported_at_ = threads;
        return;
    }
    const int status = server_.AddThread();
    if (status != 0) {
        out << full << "; adding one gave " << StatusText(status) << std::endl;
        reported_at_ = threads;
        return;
    }
    out << full << "; added thread " << threads + 1 << " (at most " << max_threads_ << ")" << std::endl;
}

}  // namespace r7tool
