// The check that only a loop's own thread makes the loop's calls while it runs.
#include <gtest/gtest.h>

#include <thread>

#include "LoopThread.h"

namespace {

TEST(LoopThreadDeathTest, AnotherThreadAbortsOnlyWhileTheLoopRuns) {
    // Catches a check that lets a second thread walk a running loop's
    // select set, or that refuses the loop's own thread or any thread once
    // the loop has ended (the stop's clean-up).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoopThread loop;
    loop.enter();
    loop.checkCallerOrDie("closeIdleConnections");
    EXPECT_DEATH(std::thread([&] { loop.checkCallerOrDie("closeIdleConnections"); }).join(),
                 "closeIdleConnections called from another thread while its loop runs");
    loop.leave();
    std::thread([&] { loop.checkCallerOrDie("closeAllConnections"); }).join();
}

}  // namespace
