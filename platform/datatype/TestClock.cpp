/*
 * Holds the process-wide test clock in one atomic. DateTime::NowUTC asks ReadTestClock first and
 * turns to the system clock when that returns false. Set and Clear overwrite the value outright,
 * while Advance retries a compare-and-exchange.
 */
#include <atomic>
#include <chrono>
#include <limits>

#include "DateTime.h"
#include "TestClockReading.h"

namespace KorDataType {

namespace {

// One word holds both "set" and the time, so NowUTC never sees a half-made
// setting; the lowest value is reserved to mean "not set".
constexpr int64_t kNotSet = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> g_test_now_us{kNotSet};

int64_t SystemNowMicroseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

}  // namespace

bool ReadTestClock(int64_t* us) {
    const int64_t now = g_test_now_us.load(std::memory_order_acquire);
    if (now == kNotSet) return false;
    *us = now;
    return true;
}

void TestClock::Set(const DateTime& now) {
    int64_t us = now.UnixMicroseconds();
    // A time equal to the reserved value would read as not set, so it moves up one microsecond.
    if (us == kNotSet) ++us;
    g_test_now_us.store(us, std::memory_order_release);
}

void TestClock::Advance(const TimeSpan& span) {
    int64_t current = g_test_now_us.load(std::memory_order_acquire);
    for (;;) {
        const int64_t base = current == kNotSet ? SystemNowMicroseconds() : current;
        int64_t next = (DateTime::FromUnixMicroseconds(base) + span).UnixMicroseconds();
        if (next == kNotSet) ++next;
        // A failed exchange reloads current, so the next round adds the span to the latest value
        // and no concurrent Advance is lost.
        if (g_test_now_us.compare_exchange_weak(current, next, std::memory_order_acq_rel)) return;
    }
}

void TestClock::Clear() { g_test_now_us.store(kNotSet, std::memory_order_release); }

bool TestClock::IsSet() { return g_test_now_us.load(std::memory_order_acquire) != kNotSet; }

}  // namespace KorDataType
