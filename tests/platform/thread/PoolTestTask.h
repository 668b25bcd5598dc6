// Internal: tasks and records the thread-pool tests run and register.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ZELThreadLib.h"

namespace pooltest {

// A derived record of a different size than the base, stepped with its own
// NextThreadInfo, as the network statistics record is.
class TestThreadInfo : public ZELThreadInfo {
public:
    explicit TestThreadInfo(int initial = -1) : value(initial) {}
    ~TestThreadInfo() { UnregisterFromThread(); }
    TestThreadInfo(const TestThreadInfo& o) : ZELThreadInfo(o), value(o.value.load()) {}

    int32_t CopyThreadInfo(ZELThreadInfo* source) override {
        if (source == nullptr) return static_cast<int32_t>(0x80004003);
        ZELThreadInfo::CopyThreadInfo(source);
        value.store(static_cast<TestThreadInfo*>(source)->value.load());
        padding[0] = value.load();
        return 0;
    }
    int32_t NextThreadInfo(ZELThreadInfo** oInfo, int index) override {
        if (oInfo == nullptr) return static_cast<int32_t>(0x80004003);
        *oInfo = this + index;
        return 0;
    }

    std::atomic<int> value;
    long padding[5] = {};  // makes the size differ clearly from the base's
};

// Polls IsCanceled like the dispatch loop. With ignore_cancel set it keeps
// running until `gate` opens, as a task that is slow to notice would.
class PollingTask : public ZELTask {
public:
    explicit PollingTask(int id = 0) : info(id) {}

    int Run() override {
        ++runs;
        tid.store(static_cast<long>(::gettid()));
        ZELThread* thread = nullptr;
        if (GetThread(&thread) == 0 && thread != nullptr) {
            if (register_info.load()) thread->SetThreadInfoHandle(&info);
            seen_thread.store(thread);
        }
        // Only now: tests that wait for `live` then read what was recorded above.
        ++live;
        bool canceled = false;
        while ((IsCanceled(&canceled) == 0 && !canceled) || (ignore_cancel.load() && !gate.load())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --live;
        if (throw_at_end.load()) throw std::runtime_error("task failed");
        return 0;
    }
    int Notify(int32_t) override { return 0; }

    TestThreadInfo info;
    std::atomic<int> runs{0};
    std::atomic<int> live{0};
    std::atomic<long> tid{0};
    std::atomic<ZELThread*> seen_thread{nullptr};
    std::atomic<bool> register_info{true};
    std::atomic<bool> ignore_cancel{false};
    std::atomic<bool> gate{false};
    std::atomic<bool> throw_at_end{false};
};

// Threads of this process right now.
inline int LiveThreadCount() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
    }
    return count;
}

}  // namespace pooltest
