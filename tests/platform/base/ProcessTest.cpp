// Sleep and the kernel thread id.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Process.h"

// An id taken from pthread_self or cached across threads would not match
// the kernel's id, and two threads would log the same id.
TEST(Process, ThreadIdIsTheKernelIdOfEachThread) {
    const unsigned long main_id = KorBase::GetCurrentThreadID();
    EXPECT_EQ(main_id, static_cast<unsigned long>(syscall(SYS_gettid)));
    EXPECT_EQ(KorBase::GetCurrentThreadID(), main_id);
    unsigned long other_id = 0;
    unsigned long other_kernel_id = 0;
    std::thread t([&] {
        other_id = KorBase::GetCurrentThreadID();
        other_kernel_id = static_cast<unsigned long>(syscall(SYS_gettid));
    });
    t.join();
    EXPECT_EQ(other_id, other_kernel_id);
    EXPECT_NE(other_id, main_id);
}

// A sleep that returns early (units wrong, interrupted) breaks the retry
// pauses that rely on it; Sleep(0) must only yield.
TEST(Process, SleepWaitsAtLeastTheTimeAndZeroOnlyYields) {
    KorBase::Sleep(0);
    const auto start = std::chrono::steady_clock::now();
    KorBase::Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}
