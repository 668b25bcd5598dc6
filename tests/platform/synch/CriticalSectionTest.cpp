// Re-entrant locks and their scope guard.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KorLog.h"
#include "KorSynch.h"
#include "TestSupport.h"

namespace {

// Whether another thread can take the lock right now (and gives it back).
bool FreeForAnotherThread(KorSynch::CriticalSection& cs) {
    bool taken = false;
    std::thread t([&] {
        taken = cs.TryEnter();
        if (taken) cs.Leave();
    });
    t.join();
    return taken;
}

}  // namespace

// A lock that is not re-entrant deadlocks the library (Close under the
// write lock); one that frees on the first Leave lets another thread in early.
TEST(CriticalSection, ReentryNeedsAsManyLeaves) {
    KorSynch::CriticalSectionPtr cs =
        KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_CONNECTION_WRITE);
    EXPECT_EQ(cs->Category(), KorSynch::LOCK_CATEGORY_CONNECTION_WRITE);
    cs->Enter();
    cs->Enter();
    EXPECT_TRUE(cs->TryEnter());
    cs->Leave();
    cs->Leave();
    EXPECT_FALSE(FreeForAnotherThread(*cs));
    cs->Leave();
    EXPECT_TRUE(FreeForAnotherThread(*cs));
}

// Without mutual exclusion the unguarded counter loses increments (and the
// thread sanitizer reports the race).
TEST(CriticalSection, ExcludesOtherThreads) {
    KorSynch::CriticalSection cs(KorSynch::LOCK_CATEGORY_REACTOR_CONNECTIONS);
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                KorSynch::CriticalSection::SmartLock lock(cs);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

// Unlock must release at once and the destructor must not release again
// (a second Leave would free a re-entered lock too early).
TEST(CriticalSection, SmartLockUnlockReleasesOnce) {
    KorSynch::CriticalSection cs(KorSynch::LOCK_CATEGORY_CONNECTION_READ);
    cs.Enter();
    {
        KorSynch::CriticalSection::SmartLock lock(&cs);
        lock.Unlock();
        lock.Unlock();
    }
    EXPECT_FALSE(FreeForAnotherThread(cs));
    cs.Leave();
    EXPECT_TRUE(FreeForAnotherThread(cs));
    KorSynch::CriticalSection::SmartLock nothing(static_cast<KorSynch::CriticalSection*>(nullptr));
    nothing.Unlock();
}

// A guard must release when an exception leaves its scope.
TEST(CriticalSection, SmartLockReleasesOnException) {
    KorSynch::CriticalSection cs(KorSynch::LOCK_CATEGORY_LEAF);
    try {
        KorSynch::CriticalSection::SmartLock lock(cs);
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(FreeForAnotherThread(cs));
}

// Leaving a lock the thread does not hold must neither unlock the owner's
// mutex nor crash; it is reported instead.
TEST(CriticalSection, LeaveWithoutHoldingIsRefusedAndReported) {
    r7test::LogCapture capture(false);
    KorSynch::CriticalSection cs(KorSynch::LOCK_CATEGORY_CONNECTION_WRITE);
    cs.Leave();
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread owner([&] {
        cs.Enter();
        held = true;
        while (!release) std::this_thread::yield();
        cs.Leave();
    });
    ASSERT_TRUE(r7test::WaitFor([&] { return held.load(); }));
    cs.Leave();
    EXPECT_FALSE(cs.TryEnter());
    release = true;
    owner.join();
    EXPECT_EQ(capture.Count("does not hold the lock of category 330", "Error"), 2u);
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
}
