// The per-thread lock-order check of the tracked locks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KorSynch.h"
#include "LockOrderCheck.h"
#include "TestSupport.h"

namespace {

using KorSynch::EnumJOVLockStackCategory;
constexpr auto kLeaf = KorSynch::LOCK_CATEGORY_LEAF;
constexpr auto kWrite = KorSynch::LOCK_CATEGORY_CONNECTION_WRITE;
constexpr auto kRead = KorSynch::LOCK_CATEGORY_CONNECTION_READ;
constexpr auto kConnections = KorSynch::LOCK_CATEGORY_REACTOR_CONNECTIONS;
constexpr auto kReactors = KorSynch::LOCK_CATEGORY_SERVER_REACTORS;
const auto kUnchecked = static_cast<EnumJOVLockStackCategory>(7);

// Report mode with a captured log, so a violation is counted and recorded
// instead of ending the test process; the mode is restored afterwards.
class LockOrder : public ::testing::Test {
protected:
    void SetUp() override {
        saved_mode_ = KorSynch::GetLockCheckMode();
        KorSynch::SetLockCheckMode(KorSynch::LockCheckMode::Report);
        violations_before_ = KorSynch::LockOrderViolationCount();
    }
    void TearDown() override { KorSynch::SetLockCheckMode(saved_mode_); }
    long NewViolations() const { return KorSynch::LockOrderViolationCount() - violations_before_; }

    r7test::LogCapture capture_{false};

private:
    KorSynch::LockCheckMode saved_mode_ = KorSynch::LockCheckMode::Report;
    long violations_before_ = 0;
};

struct NestingCase {
    const char* name;
    std::vector<EnumJOVLockStackCategory> order;  // each a distinct lock, entered in turn
    bool violation;
};

void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

const NestingCase kNestings[] = {
    {"reactors connections write", {kReactors, kConnections, kWrite}, false},
    {"reactors connections read", {kReactors, kConnections, kRead}, false},
    {"connections then activity", {kConnections, kLeaf}, false},
    {"leaf under the whole chain", {kReactors, kConnections, kWrite, kLeaf}, false},
    {"leaf under leaf", {kLeaf, kLeaf}, false},
    {"unchecked under the leaf", {kLeaf, kUnchecked}, false},
    {"unchecked between ranked", {kReactors, kUnchecked, kConnections}, false},
    {"unchecked hides no wrong order", {kConnections, kUnchecked, kReactors}, true},
    {"connections before reactors", {kConnections, kReactors}, true},
    {"write before connections", {kWrite, kConnections}, true},
    {"write and read together", {kWrite, kRead}, true},
    {"two connections write locks", {kWrite, kWrite}, true},
    {"two reactor lists", {kConnections, kConnections}, true},
    {"ranked lock under the leaf", {kLeaf, kWrite}, true},
};

class Nesting : public LockOrder, public ::testing::WithParamInterface<NestingCase> {};

}  // namespace

// A check that misses a wrong nesting lets a deadlock through; one that
// flags a right nesting would abort every correct run of the library.
TEST_P(Nesting, FlagsExactlyTheWrongOrders) {
    const NestingCase& c = GetParam();
    std::vector<std::unique_ptr<KorSynch::CriticalSection>> locks;
    for (EnumJOVLockStackCategory category : c.order)
        locks.push_back(KorSynch::CreateCriticalSection(category));
    for (auto& lock : locks) lock->Enter();
    for (auto it = locks.rbegin(); it != locks.rend(); ++it) (*it)->Leave();
    EXPECT_EQ(NewViolations(), c.violation ? 1 : 0);
    EXPECT_EQ(capture_.Count("Lock order violation", "Error"), c.violation ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Nesting, ::testing::ValuesIn(kNestings),
                         [](const ::testing::TestParamInfo<NestingCase>& case_info) {
                             std::string name;
                             for (const char* p = case_info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The record must say which lock was taken under which, on the Synch/Error
// router, or nobody can find the offending code.
TEST_F(LockOrder, RecordNamesBothCategories) {
    KorSynch::CriticalSection write(kWrite);
    KorSynch::CriticalSection reactors(kReactors);
    KorSynch::CriticalSection::SmartLock first(write);
    KorSynch::CriticalSection::SmartLock second(reactors);
    const auto records =
        capture_.Find("taking a lock of category 333 while holding one of category 330", "Error");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "Synch");
}

// Re-entering a held lock is never a violation, even with a lock of a later
// category taken in between.
TEST_F(LockOrder, ReentryIsNoViolation) {
    KorSynch::CriticalSection reactors(kReactors);
    KorSynch::CriticalSection connections(kConnections);
    reactors.Enter();
    connections.Enter();
    reactors.Enter();
    connections.Enter();
    EXPECT_TRUE(connections.TryEnter());
    connections.Leave();
    connections.Leave();
    reactors.Leave();
    connections.Leave();
    reactors.Leave();
    EXPECT_EQ(NewViolations(), 0);
}

// Released locks must leave the thread's stack whatever the release order,
// and a lock destroyed while held must not stay on it.
TEST_F(LockOrder, StackFollowsReleasesInAnyOrder) {
    {
        KorSynch::CriticalSection reactors(kReactors);
        KorSynch::CriticalSection connections(kConnections);
        reactors.Enter();
        connections.Enter();
        reactors.Leave();
        connections.Leave();
        auto write = std::make_unique<KorSynch::CriticalSection>(kWrite);
        write->Enter();
        write.reset();
        KorSynch::CriticalSection::SmartLock again(reactors);
        EXPECT_EQ(NewViolations(), 0);
    }
    KorSynch::CriticalSection reactors(kReactors);
    KorSynch::CriticalSection connections(kConnections);
    connections.Enter();
    reactors.Enter();
    reactors.Leave();
    connections.Leave();
    EXPECT_EQ(NewViolations(), 1);
}

// Locks nested deeper than the thread's stack remembers must still pair up
// with their releases: a stack that forgot the lock still held at its
// bottom would miss a wrong order under it, and one left thinking the deep
// ones are held would flag the next right order.
TEST_F(LockOrder, NestingDeeperThanTheStackPairsUp) {
    KorSynch::CriticalSection bottom(kLeaf);
    std::vector<std::unique_ptr<KorSynch::CriticalSection>> deep;
    for (int i = 0; i < 40; ++i) deep.push_back(KorSynch::CreateCriticalSection(kLeaf));
    bottom.Enter();
    for (auto& lock : deep) lock->Enter();
    for (auto it = deep.rbegin(); it != deep.rend(); ++it) (*it)->Leave();
    {
        KorSynch::CriticalSection write(kWrite);
        KorSynch::CriticalSection::SmartLock under_the_leaf(write);
    }
    bottom.Leave();
    EXPECT_EQ(NewViolations(), 1);
    KorSynch::CriticalSection connections(kConnections);
    KorSynch::CriticalSection write(kWrite);
    KorSynch::CriticalSection::SmartLock first(connections);
    KorSynch::CriticalSection::SmartLock second(write);
    EXPECT_EQ(NewViolations(), 1);
}

// Each thread has its own stack: a lock another thread holds says nothing
// about the order on this thread.
TEST_F(LockOrder, StacksArePerThread) {
    KorSynch::CriticalSection write(kWrite);
    KorSynch::CriticalSection reactors(kReactors);
    KorSynch::CriticalSection::SmartLock held(write);
    std::thread other([&] { KorSynch::CriticalSection::SmartLock lock(reactors); });
    other.join();
    EXPECT_EQ(NewViolations(), 0);
}

// A try-lock cannot deadlock, so it is not checked, but what is taken under
// it is checked against it.
TEST_F(LockOrder, TryEnterIsNotCheckedButCounts) {
    KorSynch::CriticalSection write(kWrite);
    KorSynch::CriticalSection reactors(kReactors);
    KorSynch::CriticalSection connections(kConnections);
    write.Enter();
    ASSERT_TRUE(reactors.TryEnter());
    EXPECT_EQ(NewViolations(), 0);
    write.Leave();
    connections.Enter();
    connections.Leave();
    reactors.Leave();
    EXPECT_EQ(NewViolations(), 0);
    ASSERT_TRUE(write.TryEnter());
    connections.Enter();
    connections.Leave();
    write.Leave();
    EXPECT_EQ(NewViolations(), 1);
}

// Off must really switch the check off.
TEST_F(LockOrder, OffModeChecksNothing) {
    KorSynch::SetLockCheckMode(KorSynch::LockCheckMode::Off);
    KorSynch::CriticalSection write(kWrite);
    KorSynch::CriticalSection reactors(kReactors);
    KorSynch::CriticalSection::SmartLock first(write);
    KorSynch::CriticalSection::SmartLock second(reactors);
    EXPECT_EQ(NewViolations(), 0);
}

// Abort mode must end the process after saying what was violated, so that a
// wrong order in any test of the suite cannot pass unnoticed.
TEST(LockOrderDeathTest, AbortModeEndsTheProcess) {
    EXPECT_DEATH(
        {
            KorSynch::SetLockCheckMode(KorSynch::LockCheckMode::Abort);
            KorSynch::CriticalSection write(kWrite);
            KorSynch::CriticalSection connections(kConnections);
            KorSynch::CriticalSection::SmartLock first(write);
            KorSynch::CriticalSection::SmartLock second(connections);
        },
        "Lock order violation: taking a lock of category 332 while holding one of category 330");
}

// The suite relies on R7NET_LOCK_CHECK=abort being honoured.
TEST(LockOrderDeathTest, EnvironmentSelectsAbort) {
    const char* setting = std::getenv("R7NET_LOCK_CHECK");
    if (setting == nullptr || std::string(setting) != "abort")
        GTEST_SKIP() << "R7NET_LOCK_CHECK is not abort in this environment";
    EXPECT_EXIT(
        {
            KorSynch::CriticalSection write(kWrite);
            KorSynch::CriticalSection read(kRead);
            KorSynch::CriticalSection::SmartLock first(write);
            KorSynch::CriticalSection::SmartLock second(read);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "category 331 while holding one of category 330");
}
