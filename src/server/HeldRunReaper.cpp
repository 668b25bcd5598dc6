#include "HeldRunReaper.h"

#include <thread>

namespace {

constexpr unsigned int kReapPollMs = 1000;

void reap(ZELBasicThreadPool* iPool, const std::vector<ZELTask*>& iTasks) {
    while (!iPool->WaitForReleasedCompletion(kReapPollMs)) {
    }
    delete iPool;
    for (ZELTask* task : iTasks) delete task;
}

}  // namespace

void ReapWhenThreadsEnd(ZELBasicThreadPool* iPool, std::vector<ZELTask*> iTasks) {
    try {
        std::thread(reap, iPool, std::move(iTasks)).detach();
    } catch (...) {
    }
}
