/*
 * Hands a pool and its tasks to a detached thread, which polls until the pool's threads have ended
 * and then deletes both.
 */
#include "HeldRunReaper.h"

#include <new>
#include <thread>
#include <utility>

namespace {

constexpr unsigned int kReapPollMs = 1000;

void reap(ZELBasicThreadPool* iPool, std::vector<std::unique_ptr<NetworkTask>>* iTasks) {
    while (!iPool->WaitForReleasedCompletion(kReapPollMs)) {
    }
    delete iPool;
    delete iTasks;
}

}  // namespace

void ReapWhenThreadsEnd(ZELBasicThreadPool* iPool, std::vector<std::unique_ptr<NetworkTask>> iTasks) {
    // Moved to the heap first: should no thread be had, they stay allocated.
    auto* tasks = new (std::nothrow) std::vector<std::unique_ptr<NetworkTask>>(std::move(iTasks));
    if (tasks == nullptr) {
        // With a null allocation the move never took place, so iTasks still owns the tasks;
        // release gives them up without deleting them.
        for (std::unique_ptr<NetworkTask>& task : iTasks) task.release();
        return;
    }
    try {
        std::thread(reap, iPool, tasks).detach();
    } catch (...) {
        for (std::unique_ptr<NetworkTask>& task : *tasks) task.release();
    }
}
