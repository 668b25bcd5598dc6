#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "PoolTestTask.h"
#include "Process.h"
#include "TestSupport.h"
#include "ZELThreadLib.h"

using pooltest::PollingTask;
using pooltest::TestThreadInfo;
using r7test::WaitFor;

namespace {

constexpr int32_t kPointerError = static_cast<int32_t>(0x80004003);

// Registers a fresh heap record, lets it die while registered, and again,
// until cancelled: the pattern of a loop whose record is a local of Run.
class ChurningTask : public ZELTask {
public:
    int Run() override {
        ZELThread* thread = nullptr;
        GetThread(&thread);
        bool canceled = false;
        while (IsCanceled(&canceled) == 0 && !canceled) {
            auto info = std::make_unique<TestThreadInfo>(7);
            thread->SetThreadInfoHandle(info.get());
            ++registrations;
        }
        return 0;
    }
    int Notify(int32_t) override { return 0; }
    std::atomic<long> registrations{0};
};

class PoolFixture : public ::testing::Test {
protected:
    ZELThreadMgr mgr_{false};
    std::vector<std::unique_ptr<PollingTask>> tasks_;
    ZELBasicThreadPool pool_{u"info", mgr_, 10, 0, 0, 0x7FFFFFFF, nullptr, true, false};
};

}  // namespace

// Catches copies taken in the wrong order, stepped with the base's element size, or from the wrong thread's
// record.
TEST_F(PoolFixture, GetThreadInfoCopiesRegisteredRecordsInStartOrder) {
    pool_.Start();
    for (int id : {10, 11, 12}) {
        tasks_.push_back(std::make_unique<PollingTask>(id));
        ASSERT_TRUE(pool_.AddThread(tasks_.back().get(), false));
    }
    ASSERT_TRUE(WaitFor([&] {
        for (auto& t : tasks_)
            if (t->seen_thread.load() == nullptr) return false;
        return true;
    }));
    // Registration happens in Run just after GetThread; wait until it shows.
    TestThreadInfo records[3];
    ASSERT_TRUE(WaitFor([&] {
        int index = 0;
        return pool_.GetThreadInfo(records, 3, &index) && records[0].value == 10 && records[1].value == 11 &&
               records[2].value == 12;
    }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].GetThreadID(), static_cast<unsigned long>(tasks_[i]->tid.load())) << i;
        EXPECT_EQ(records[i].padding[0], 10 + i) << "the derived part was filled";
    }

    TestThreadInfo too_few[2];
    int index = 0;
    EXPECT_FALSE(pool_.GetThreadInfo(too_few, 2, &index));
    EXPECT_EQ(too_few[0].value, -1) << "nothing written when refused";

    pool_.ReleaseThread();
    TestThreadInfo after_release[2];
    index = 0;
    EXPECT_TRUE(pool_.GetThreadInfo(after_release, 2, &index)) << "a released thread no longer counts";
    EXPECT_EQ(after_release[1].value, 11);
    pool_.ReleaseAll();
    EXPECT_TRUE(pool_.WaitForReleasedCompletion(20000));
}

// Catches a start index that is ignored, and a thread without a record that fails the copy or gets another's.
TEST_F(PoolFixture, GetThreadInfoFromAnIndexAndWithoutARecord) {
    tasks_.push_back(std::make_unique<PollingTask>(5));
    tasks_.back()->register_info = false;
    pool_.AddThread(tasks_.back().get(), false);
    pool_.Start();
    ASSERT_TRUE(WaitFor([&] { return tasks_.back()->seen_thread.load() != nullptr; }));

    TestThreadInfo records[3];
    records[1].value = 99;
    int index = 1;
    EXPECT_FALSE(pool_.GetThreadInfo(records, 1, &index)) << "no room from index 1 on";
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(pool_.GetThreadInfo(records, 3, &index));
    EXPECT_EQ(index, 2) << "advanced past the record filled";
    EXPECT_EQ(records[1].value, 99) << "a thread without a record leaves its element alone";
    EXPECT_EQ(records[0].value, -1);
    EXPECT_FALSE(pool_.GetThreadInfo(nullptr, 3, nullptr));
    pool_.ReleaseAll();
    EXPECT_TRUE(pool_.WaitForReleasedCompletion(20000));
    EXPECT_TRUE(pool_.GetThreadInfo(nullptr, 0, nullptr)) << "no thread, nothing to fill";
}

// Catches a pool that copies a record after it was destroyed (run under ASan, this is a use after free).
TEST_F(PoolFixture, RecordsDestroyedWhileRegisteredAreNeverRead) {
    ChurningTask churn[2];
    pool_.Start();
    for (auto& t : churn) ASSERT_TRUE(pool_.AddThread(&t, false));
    TestThreadInfo records[2];
    long copies = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end || churn[0].registrations < 100 ||
           churn[1].registrations < 100) {
        int index = 0;
        ASSERT_TRUE(pool_.GetThreadInfo(records, 2, &index));
        for (auto& r : records) {
            EXPECT_TRUE(r.value == -1 || r.value == 7) << r.value;
        }
        ++copies;
    }
    EXPECT_GT(copies, 0);
    pool_.ReleaseAll();
    EXPECT_TRUE(pool_.WaitForReleasedCompletion(20000));
}

// Catches null arguments that crash instead of answering E_POINTER.
TEST(ThreadInfoTest, NullArgumentsGiveEPointer) {
    ZELThreadInfo info;
    ZELThreadInfo* out = &info;
    EXPECT_EQ(info.CopyThreadInfo(nullptr), kPointerError);
    EXPECT_EQ(info.NextThreadInfo(nullptr, 1), kPointerError);
    EXPECT_EQ(out, &info);

    PollingTask task;
    EXPECT_EQ(task.GetThread(nullptr), kPointerError);
    EXPECT_EQ(task.IsCanceled(nullptr), kPointerError);
    ZELThread* thread = reinterpret_cast<ZELThread*>(&task);
    EXPECT_EQ(task.GetThread(&thread), 0);
    EXPECT_EQ(thread, nullptr) << "a task that is not running has no thread";
}

// Catches stepping with the wrong element size, copies that keep the source's base fields, and a timing
// restart that does nothing.
TEST(ThreadInfoTest, BaseRecordSteppingCopyingAndTiming) {
    ZELThreadInfo array[3];
    ZELThreadInfo* out = nullptr;
    ASSERT_EQ(array[0].NextThreadInfo(&out, 0), 0);
    EXPECT_EQ(out, &array[0]);
    ASSERT_EQ(array[0].NextThreadInfo(&out, 2), 0);
    EXPECT_EQ(out, &array[2]);

    std::unique_ptr<ZELThreadInfo> elsewhere;
    std::thread([&] { elsewhere = std::make_unique<ZELThreadInfo>(); }).join();
    const unsigned long here = KorBase::GetCurrentThreadID();
    ASSERT_NE(elsewhere->GetThreadID(), here);
    ZELThreadInfo copy(*elsewhere);
    EXPECT_EQ(copy.GetThreadID(), here) << "a copy gets fresh base fields";
    ZELThreadInfo assigned;
    const int64_t assigned_start = assigned.GetTimingStartUs();
    assigned = *elsewhere;
    EXPECT_EQ(assigned.GetThreadID(), here) << "assignment leaves the base fields alone";
    EXPECT_EQ(assigned.GetTimingStartUs(), assigned_start);
    ASSERT_EQ(copy.CopyThreadInfo(elsewhere.get()), 0);
    EXPECT_EQ(copy.GetThreadID(), elsewhere->GetThreadID());
    EXPECT_EQ(copy.GetTimingStartUs(), elsewhere->GetTimingStartUs());

    const int64_t start = copy.GetTimingStartUs();
    ASSERT_TRUE(WaitFor([&] {
        copy.RestartTiming();
        return copy.GetTimingStartUs() > start;
    }));

    std::basic_ostringstream<char16_t> os;
    copy.Print(os);
    EXPECT_TRUE(os.str().empty());
}
