#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "KorDataType.h"

using KorDataType::DateTime;
using KorDataType::TestClock;
using KorDataType::TimeSpan;

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kDay = 86400 * kSecond;
// 1899-12-30 00:00 UTC, automation day 0, in Unix microseconds.
constexpr int64_t kAutomationEpoch = -2209161600LL * kSecond;

int64_t SystemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every test leaves the process on the system clock.
class TestClockTest : public ::testing::Test {
protected:
    void TearDown() override { TestClock::Clear(); }
};

}  // namespace

// Catches a wrong epoch, a time of day taken from the wrong end before day 0, and NaN or far dates that
// overflow.
TEST(DateTimeTest, AutomationDatesConvert) {
    struct Case {
        double date;
        int64_t unix_us;
    } cases[] = {
        {0.0, kAutomationEpoch},
        {25569.0, 0},
        {25569.5, kDay / 2},
        {1.75, kAutomationEpoch + kDay + kDay * 3 / 4},
        {-1.25, kAutomationEpoch - kDay + kDay / 4},  // 1899-12-29 06:00
        {std::nan(""), kAutomationEpoch},
    };
    for (const Case& c : cases) EXPECT_EQ(DateTime(c.date).UnixMicroseconds(), c.unix_us) << c.date;
    EXPECT_EQ(DateTime(1e300), DateTime(2958466.0)) << "clamped to the end of year 9999";
    EXPECT_EQ(DateTime(-1e300), DateTime(-657435.0)) << "clamped to the start of year 100";
}

// Catches minutes rounded instead of cut toward zero, a sign lost on negative spans, and spans that wrap.
TEST(DateTimeTest, DifferencesGiveWholeMinutesCutTowardZero) {
    struct Case {
        int64_t span_us;
        int minutes;
    } cases[] = {
        {0, 0},
        {60 * kSecond - 1, 0},
        {60 * kSecond, 1},
        {119 * kSecond, 1},
        {90 * 60 * kSecond, 90},
        {-59 * kSecond, 0},
        {-60 * kSecond, -1},
        {-61 * kSecond, -1},
    };
    const DateTime start = DateTime::NowUTC();
    for (const Case& c : cases) {
        const DateTime later = start + TimeSpan(c.span_us);
        EXPECT_EQ((later - start).GetTotalMinutes(), c.minutes) << c.span_us;
        EXPECT_EQ((later - start).GetTotalMicroseconds(), c.span_us);
    }
    const DateTime far_future = DateTime::FromUnixMicroseconds(INT64_MAX);
    const DateTime far_past = DateTime::FromUnixMicroseconds(INT64_MIN);
    EXPECT_EQ((far_future - far_past).GetTotalMicroseconds(), INT64_MAX);
    EXPECT_EQ((far_future - far_past).GetTotalMinutes(), INT_MAX);
    EXPECT_EQ((far_past - far_future).GetTotalMinutes(), INT_MIN);
    EXPECT_EQ((far_future + TimeSpan(1)).UnixMicroseconds(), INT64_MAX);
}

// Catches a test clock that NowUTC ignores, that drifts on its own, or that Clear does not hand back to the
// system.
TEST_F(TestClockTest, SetAdvanceAndClear) {
    const DateTime last_activity(40000.0);
    TestClock::Set(last_activity);
    ASSERT_TRUE(TestClock::IsSet());
    EXPECT_EQ(DateTime::NowUTC(), last_activity);
    EXPECT_EQ(DateTime::NowUTC(), last_activity) << "the test clock moves only when told";
    TestClock::Advance(TimeSpan(TimeSpan::FromMinutes(5).GetTotalMicroseconds() - 1));
    EXPECT_EQ((DateTime::NowUTC() - last_activity).GetTotalMinutes(), 4);
    TestClock::Advance(TimeSpan(1));
    EXPECT_EQ((DateTime::NowUTC() - last_activity).GetTotalMinutes(), 5);
    TestClock::Advance(TimeSpan::FromMilliseconds(-1));
    EXPECT_EQ((DateTime::NowUTC() - last_activity).GetTotalMinutes(), 4) << "the clock can go back";

    TestClock::Clear();
    EXPECT_FALSE(TestClock::IsSet());
    EXPECT_LT(std::llabs(DateTime::NowUTC().UnixMicroseconds() - SystemNowUs()), 60 * kSecond);
}

// Catches Advance on a clock that was never set jumping to the automation epoch instead of starting from now.
TEST_F(TestClockTest, AdvanceWithoutSetStartsFromTheSystemTime) {
    const int64_t before = SystemNowUs();
    TestClock::Advance(TimeSpan::FromMinutes(10));
    ASSERT_TRUE(TestClock::IsSet());
    const int64_t now = DateTime::NowUTC().UnixMicroseconds();
    EXPECT_GE(now, before + 10 * 60 * kSecond);
    EXPECT_LT(now, SystemNowUs() + 10 * 60 * kSecond + kSecond);
}

// Catches advances lost when several threads move the clock at once.
TEST_F(TestClockTest, ConcurrentAdvancesAllCount) {
    TestClock::Set(DateTime::FromUnixMicroseconds(0));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 5000; ++i) {
                TestClock::Advance(TimeSpan(1));
                (void)DateTime::NowUTC();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(DateTime::NowUTC().UnixMicroseconds(), 20000);
}
