// The counting semaphore, its waits and its scope guard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "KorSynch.h"
#include "TestSupport.h"

// A bounded wait must give up with 0 (not block, not report a unit) when
// nothing is there, and take a unit that is there at once.
TEST(Semaphore, BoundedWaitReturnsZeroWithoutAUnit) {
    KorSynch::SemaphorePtr sem = KorSynch::CreateSemaphore(1, 1);
    EXPECT_EQ(sem->WaitForResource(0), 1);
    EXPECT_EQ(sem->WaitForResource(0), 0);
    // The unit is the microsecond: 50000 waits at least 50 ms, and far less
    // than the 50 s a millisecond unit would give. What a short wait costs
    // is shown by bench_semaphore, not here.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sem->WaitForResource(50000), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(sem->WaitForResource(1), 0);
    EXPECT_EQ(sem->Available(), 0);
}

// A waiter must be woken by a release from another thread, and take the
// unit so that nothing is left over.
TEST(Semaphore, ReleaseWakesAWaiter) {
    KorSynch::Semaphore sem(0, 1);
    std::atomic<int> forever{-1};
    std::atomic<int> bounded{-1};
    std::thread a([&] { forever = sem.WaitForeverForResource(); });
    std::thread b([&] { bounded = sem.WaitForResource(60000000); });
    EXPECT_TRUE(sem.ReleaseResource());
    ASSERT_TRUE(r7test::WaitFor([&] { return forever == 1 || bounded == 1; }));
    EXPECT_TRUE(sem.ReleaseResource());
    ASSERT_TRUE(r7test::WaitFor([&] { return forever == 1 && bounded == 1; }));
    a.join();
    b.join();
    EXPECT_EQ(sem.Available(), 0);
}

// A thread that gives the unit back and asks again at once must not take
// it ahead of threads already blocked for it, and those must be served in
// the order they came; otherwise one thread keeps the accept token.
TEST(Semaphore, ReleaseHandsTheUnitToTheOldestWaiter) {
    KorSynch::Semaphore sem(1, 1);
    ASSERT_EQ(sem.WaitForResource(0), 1);
    std::atomic<int> order{0};
    std::atomic<int> first_turn{0};
    std::atomic<int> second_turn{0};
    std::thread first([&] {
        if (sem.WaitForeverForResource() == 1) first_turn = ++order;
    });
    ASSERT_TRUE(r7test::WaitFor([&] { return sem.Waiting() == 1; }));
    std::thread second([&] {
        if (sem.WaitForResource(60000000) == 1) second_turn = ++order;
    });
    ASSERT_TRUE(r7test::WaitFor([&] { return sem.Waiting() == 2; }));
    EXPECT_TRUE(sem.ReleaseResource());
    EXPECT_EQ(sem.WaitForResource(1), 0);
    EXPECT_EQ(sem.WaitForResource(0), 0);
    ASSERT_TRUE(r7test::WaitFor([&] { return first_turn != 0; }));
    EXPECT_TRUE(sem.ReleaseResource());
    first.join();
    second.join();
    EXPECT_EQ(first_turn, 1);
    EXPECT_EQ(second_turn, 2);
    EXPECT_EQ(sem.Available(), 0);
}

// Releasing beyond the maximum must be refused, or one accept token would
// become two; odd constructor arguments must give a usable semaphore.
TEST(Semaphore, MaximumBoundsTheCount) {
    KorSynch::Semaphore sem(1, 1);
    EXPECT_FALSE(sem.ReleaseResource());
    EXPECT_EQ(sem.Available(), 1);
    const struct {
        long initial, maximum, available, accepted_releases;
    } cases[] = {{5, 2, 2, 0}, {-1, 3, 0, 3}, {0, 0, 0, 1}, {1, 100, 1, 99}};
    for (const auto& c : cases) {
        KorSynch::Semaphore s(c.initial, c.maximum);
        EXPECT_EQ(s.Available(), c.available) << c.initial << "/" << c.maximum;
        long accepted = 0;
        while (accepted < 1000 && s.ReleaseResource()) ++accepted;
        EXPECT_EQ(accepted, c.accepted_releases) << c.initial << "/" << c.maximum;
    }
}

// The guard must give back the unit it holds at its end (and only one,
// however often it waited), and nothing when its wait failed.
TEST(Semaphore, SmartLockGivesBackWhatItHolds) {
    KorSynch::Semaphore sem(1, 2);
    {
        KorSynch::Semaphore::SmartLock lock(sem);
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(lock.WaitForResource(0), 1);
        EXPECT_EQ(lock.WaitForeverForResource(), 1);
        EXPECT_TRUE(lock.Held());
        EXPECT_EQ(sem.Available(), 0);
        KorSynch::Semaphore::SmartLock other(&sem);
        EXPECT_EQ(other.WaitForResource(0), 0);
    }
    EXPECT_EQ(sem.Available(), 1);
    {
        KorSynch::Semaphore::SmartLock lock(sem);
        ASSERT_EQ(lock.WaitForResource(0), 1);
        lock.ReleaseResource();
        EXPECT_EQ(sem.Available(), 1);
        lock.ReleaseResource();
    }
    EXPECT_EQ(sem.Available(), 1);
}

// Destroying a semaphore while a thread waits forever on it must wake that
// thread with 0 instead of leaving it on freed memory.
TEST(Semaphore, DestructionWakesWaitersWithZero) {
    auto sem = std::make_unique<KorSynch::Semaphore>(0, 1);
    std::atomic<int> result{-1};
    KorSynch::Semaphore* raw = sem.get();
    std::thread waiter([&] { result = raw->WaitForeverForResource(); });
    if (!r7test::WaitFor([&] { return raw->Waiting() == 1; })) {
        raw->ReleaseResource();
        waiter.join();
        FAIL() << "the waiter never blocked";
    }
    sem.reset();
    waiter.join();
    EXPECT_EQ(result, 0);
}
