/*
 * Compares the caller with the stored owner; a default id means no loop runs, so every caller
 * passes then.
 */
#include "LoopThread.h"

#include <cstdio>
#include <cstdlib>

void LoopThread::checkCallerOrDie(const char* iCall) const {
    const std::thread::id running = owner.load(std::memory_order_acquire);
    if (running == std::thread::id() || running == std::this_thread::get_id()) return;
    std::fprintf(stderr, "R7Net: %s called from another thread while its loop runs\n", iCall);
    std::abort();
}
