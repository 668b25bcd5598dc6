/*
 * Blocks SIGINT and SIGTERM, then lets a caller poll for them with a timeout. The block must come
 * first, or a signal takes its normal action.
 */
#include "StopSignal.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace r7tool {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitForStopSignal(int timeout_ms) {
    const sigset_t set = stopSignals();
    timespec timeout;
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
    for (;;) {
        const int signal_number = sigtimedwait(&set, nullptr, &timeout);
        if (signal_number > 0) return true;
        // EINTR means some other signal's handler ran, not that the time is up.
        if (errno != EINTR) return false;
    }
}

}  // namespace r7tool
