#include "Process.h"

#include <sched.h>
#include <sys/syscall.h>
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

unsigned long GetCurrentThreadID() {
    // The kernel's id never changes for a thread; one system call per thread.
    thread_local const unsigned long id = static_cast<unsigned long>(syscall(SYS_gettid));
    return id;
}

}  // namespace KorBase
