#include "Process.h"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace KorBase {

void Sleep(unsigned int ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    // sleep_for resumes after signals, so the full time always passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t GetTickCount64() {
    // The coarse clock is read without the time-stamp counter: a fraction of
    // what the precise one costs, and its tick is all a millisecond count needs.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

unsigned long GetCurrentThreadID() {
    // The kernel's id never changes for a thread; one system call per thread.
    thread_local const unsigned long id = static_cast<unsigned long>(syscall(SYS_gettid));
    return id;
}

}  // namespace KorBase
