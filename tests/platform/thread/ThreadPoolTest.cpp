#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PoolTestTask.h"
#include "TestSupport.h"
#include "ZELThreadLib.h"

using pooltest::LiveThreadCount;
using pooltest::PollingTask;
using pooltest::TestThreadInfo;
using r7test::WaitFor;

namespace {

constexpr unsigned int kGenerousMs = 20000;

// A pool with the server's arguments and a handful of polling tasks.
class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Some runtimes (the thread sanitizer) add a helper thread at the
        // first thread creation; have it exist before counting.
        std::thread([] {}).join();
        baseline_threads_ = LiveThreadCount();
    }
    void TearDown() override {
        pool_.reset();
        ZELBasicThreadPool::RefuseAddThreadForTests(0);
        EXPECT_TRUE(WaitFor([&] { return LiveThreadCount() == baseline_threads_; }))
            << "a pool thread outlived its pool";
    }

    ZELBasicThreadPool& MakePool(int max_threads = 0x7FFFFFFF) {
        pool_ = std::make_unique<ZELBasicThreadPool>(u"JOVNetThreadPool", mgr_, 10, 0, 0, max_threads,
                                                     nullptr, true, false);
        return *pool_;
    }
    PollingTask& MakeTask() {
        tasks_.push_back(std::make_unique<PollingTask>(static_cast<int>(tasks_.size())));
        return *tasks_.back();
    }
    static bool Running(PollingTask& t) { return t.live.load() == 1; }
    static bool Canceled(PollingTask& t) {
        bool c = false;
        return t.IsCanceled(&c) == 0 && c;
    }

    ZELThreadMgr mgr_{false};
    // Declared before the pool so that the pool (which runs them) goes first.
    std::vector<std::unique_ptr<PollingTask>> tasks_;
    std::unique_ptr<ZELBasicThreadPool> pool_;
    int baseline_threads_ = 0;
};

std::string ThreadName(long tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

// Catches tasks set before Start that never run, sharing a thread, or running on threads a debugger cannot
// tell apart.
TEST_F(ThreadPoolTest, StartRunsEachSetTaskOnItsOwnNamedThread) {
    ZELBasicThreadPool& pool = MakePool();
    std::vector<ZELTask*> set = {&MakeTask(), &MakeTask(), &MakeTask()};
    EXPECT_TRUE(pool.SetTask(set, 0xFFFFFFFF, false));
    EXPECT_EQ(pool.Size(), 0) << "nothing runs before Start";
    ASSERT_TRUE(pool.Start());
    ASSERT_TRUE(WaitFor([&] { return Running(*tasks_[0]) && Running(*tasks_[1]) && Running(*tasks_[2]); }));
    EXPECT_EQ(pool.Size(), 3);

    std::set<long> tids;
    std::set<ZELThread*> threads;
    for (auto& t : tasks_) {
        tids.insert(t->tid.load());
        ZELThread* th = nullptr;
        ASSERT_EQ(t->GetThread(&th), 0);
        EXPECT_EQ(th, t->seen_thread.load());
        threads.insert(th);
        EXPECT_EQ(ThreadName(t->tid.load()), "JOVNetThreadPoo") << "pool name cut to the kernel's 15 bytes";
    }
    EXPECT_EQ(tids.size(), 3u);
    EXPECT_EQ(threads.size(), 3u);

    EXPECT_TRUE(pool.ReleaseAll());
    EXPECT_TRUE(pool.WaitForReleasedCompletion(kGenerousMs));
    EXPECT_EQ(pool.Size(), 0);
    for (auto& t : tasks_) {
        ZELThread* th = t->seen_thread.load();
        EXPECT_EQ(t->GetThread(&th), 0);
        EXPECT_EQ(th, nullptr) << "a finished task still names its thread";
        EXPECT_EQ(t->runs.load(), 1);
    }
}

// Catches a count argument that is ignored and a task added before Start that is lost or run early.
TEST_F(ThreadPoolTest, SetTaskCountAndAddThreadBeforeAndAfterStart) {
    ZELBasicThreadPool& pool = MakePool();
    std::vector<ZELTask*> set = {&MakeTask(), &MakeTask()};
    pool.SetTask(set, 1, false);  // only the first
    PollingTask& early = MakeTask();
    EXPECT_TRUE(pool.AddThread(&early, false));
    EXPECT_EQ(early.runs.load(), 0);
    pool.Start();
    ASSERT_TRUE(WaitFor([&] { return Running(*tasks_[0]) && Running(early); }));
    EXPECT_EQ(tasks_[1]->runs.load(), 0) << "beyond the count";

    PollingTask& late = MakeTask();
    EXPECT_TRUE(pool.AddThread(&late, false));
    ASSERT_TRUE(WaitFor([&] { return Running(late); })) << "added after Start runs at once";
    EXPECT_EQ(pool.Size(), 3);
    EXPECT_TRUE(pool.Start()) << "a second Start changes nothing";
    EXPECT_EQ(pool.Size(), 3);
}

// Catches ReleaseThread ending the wrong thread (not the newest) or leaving Size unchanged.
TEST_F(ThreadPoolTest, ReleaseThreadEndsTheNewestAndShrinksSize) {
    ZELBasicThreadPool& pool = MakePool();
    pool.Start();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.AddThread(&MakeTask(), false));
    ASSERT_TRUE(WaitFor([&] { return Running(*tasks_[0]) && Running(*tasks_[1]) && Running(*tasks_[2]); }));

    EXPECT_TRUE(pool.ReleaseThread());
    EXPECT_EQ(pool.Size(), 2);
    EXPECT_TRUE(Canceled(*tasks_[2]));
    EXPECT_FALSE(Canceled(*tasks_[0]));
    EXPECT_FALSE(Canceled(*tasks_[1]));
    EXPECT_TRUE(pool.WaitForReleasedCompletion(kGenerousMs));
    EXPECT_EQ(tasks_[2]->live.load(), 0);
    EXPECT_TRUE(Running(*tasks_[0]) && Running(*tasks_[1])) << "unreleased threads keep running";

    EXPECT_TRUE(pool.ReleaseThread());
    EXPECT_TRUE(Canceled(*tasks_[1]));
    EXPECT_TRUE(pool.ReleaseThread());
    EXPECT_FALSE(pool.ReleaseThread()) << "nothing left to release";
    EXPECT_EQ(pool.Size(), 0);
}

// Catches a wait that ignores its bound (or reports success early) while a released task has not yet noticed.
TEST_F(ThreadPoolTest, WaitForReleasedCompletionIsBoundedAndLaterSucceeds) {
    ZELBasicThreadPool& pool = MakePool();
    PollingTask& slow = MakeTask();
    slow.ignore_cancel = true;
    pool.AddThread(&slow, false);
    pool.Start();
    ASSERT_TRUE(WaitFor([&] { return Running(slow); }));

    pool.ReleaseAll();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.WaitForReleasedCompletion(50));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    EXPECT_TRUE(Running(slow));
    EXPECT_EQ(pool.Size(), 0) << "a released thread no longer counts";

    slow.gate = true;
    EXPECT_TRUE(pool.WaitForReleasedCompletion(kGenerousMs));
    EXPECT_EQ(slow.live.load(), 0);
    EXPECT_TRUE(pool.WaitForReleasedCompletion(0)) << "nothing released is pending";
}

// Catches AddThread accepting beyond max_threads, a null task, a task already running, or ignoring the test
// seam.
TEST_F(ThreadPoolTest, AddThreadRefusals) {
    ZELBasicThreadPool& pool = MakePool(2);
    pool.Start();
    EXPECT_FALSE(pool.AddThread(nullptr, false));
    PollingTask& first = MakeTask();
    EXPECT_TRUE(pool.AddThread(&first, false));
    EXPECT_FALSE(pool.AddThread(&first, false)) << "one task runs on one thread at a time";

    ZELBasicThreadPool::RefuseAddThreadForTests(1);
    EXPECT_FALSE(pool.AddThread(&MakeTask(), false));
    EXPECT_TRUE(pool.AddThread(&MakeTask(), false)) << "the seam refuses only as often as armed";
    EXPECT_FALSE(pool.AddThread(&MakeTask(), false)) << "at max_threads";
    EXPECT_EQ(pool.Size(), 2);

    pool.ReleaseThread();
    EXPECT_TRUE(pool.AddThread(&MakeTask(), false)) << "a released thread frees its place";
}

// Catches a task that cannot be run again after its thread ended, or that starts out already cancelled.
TEST_F(ThreadPoolTest, FinishedTaskRunsAgainInAnotherPool) {
    PollingTask& task = MakeTask();
    {
        ZELBasicThreadPool first(u"first", mgr_, 10, 1, 0, 0x7FFFFFFF, &task, true, false);
        first.Start();
        ASSERT_TRUE(WaitFor([&] { return Running(task); }));
        first.ReleaseAll();
        ASSERT_TRUE(first.WaitForReleasedCompletion(kGenerousMs));
    }
    ZELBasicThreadPool& second = MakePool();
    ASSERT_TRUE(second.AddThread(&task, false));
    second.Start();
    ASSERT_TRUE(WaitFor([&] { return task.runs.load() == 2 && Running(task); }));
    EXPECT_FALSE(Canceled(task));
}

// Catches an exception from a task's Run ending the process instead of only that thread.
TEST_F(ThreadPoolTest, TaskThatThrowsEndsOnlyItsThread) {
    r7test::LogCapture log(false);
    ZELBasicThreadPool& pool = MakePool();
    PollingTask& thrower = MakeTask();
    thrower.throw_at_end = true;
    PollingTask& other = MakeTask();
    pool.AddThread(&thrower, false);
    pool.AddThread(&other, false);
    pool.Start();
    ASSERT_TRUE(WaitFor([&] { return Running(thrower) && Running(other); }));
    pool.ReleaseAll();
    EXPECT_TRUE(pool.WaitForReleasedCompletion(kGenerousMs));
    EXPECT_EQ(thrower.live.load(), 0);
    EXPECT_EQ(other.live.load(), 0);
    EXPECT_EQ(log.Count("a task's Run ended with an exception", "Error"), 1u);
}

// Catches a destructor that leaves threads running (or detaches them) after the pool is gone.
TEST_F(ThreadPoolTest, DestructorReleasesAndJoinsEveryThread) {
    ZELBasicThreadPool& pool = MakePool();
    for (int i = 0; i < 4; ++i) pool.AddThread(&MakeTask(), false);
    PollingTask& slow = MakeTask();
    slow.ignore_cancel = true;
    pool.AddThread(&slow, false);
    pool.Start();
    ASSERT_TRUE(WaitFor([&] {
        for (auto& t : tasks_)
            if (!Running(*t)) return false;
        return true;
    }));
    EXPECT_EQ(LiveThreadCount(), baseline_threads_ + 5);
    pool.ReleaseThread();
    EXPECT_FALSE(pool.WaitForReleasedCompletion(10));  // leaves `slow` to the destructor

    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        slow.gate = true;
    });
    pool_.reset();
    opener.join();
    for (auto& t : tasks_) EXPECT_EQ(t->live.load(), 0) << "a task still ran after the pool was destroyed";
    // TearDown checks the process is back to its own threads.
}
