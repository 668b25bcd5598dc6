/*
 * Both functions work on the same set of four signals: one blocks them, the other collects a
 * pending one. Blocking must come first, since an unblocked signal takes its normal action instead
 * of waiting for sigtimedwait.
 */
#include "ServeSignals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>

namespace r7tool {

namespace {

sigset_t serveSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGUSR1, SIGHUP}) sigaddset(&set, signal_number);
    return set;
}

}  // namespace

void BlockServeSignals() {
    const sigset_t set = serveSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ServeSignal WaitForServeSignal(int timeout_ms) {
    const sigset_t set = serveSignals();
    timespec timeout;
    timeout.tv_sec = timeout_ms / 1000;
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one second.
    timeout.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
    int signal_number = -1;
    do {
        signal_number = sigtimedwait(&set, nullptr, &timeout);
    } while (signal_number < 0 && errno == EINTR);
    switch (signal_number) {
        case SIGUSR1:
            return ServeSignal::Statistics;
        case SIGHUP:
            return ServeSignal::Hangup;
        case SIGINT:
        case SIGTERM:
            return ServeSignal::Stop;
        default:
            return ServeSignal::None;
    }
}

}  // namespace r7tool
