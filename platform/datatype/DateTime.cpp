/*
 * Turns automation dates and clock readings into a single signed count of microseconds since 1970,
 * on which all arithmetic here works. A double passes through the clamping conversion once, at
 * construction; the clock and the operators build their results directly from microseconds. Sums
 * and differences stop at the int64 limits.
 */
#include "DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "TestClockReading.h"

namespace KorDataType {

namespace {

constexpr int64_t kMicrosecondsPerDay = int64_t{86400} * 1000000;
// 1899-12-30 (automation day 0) to 1970-01-01.
constexpr double kUnixEpochAutomationDay = 25569.0;
// Automation dates cover the years 100 to 9999.
constexpr double kFirstAutomationDay = -657435.0;
constexpr double kLastAutomationDay = 2958466.0;

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    // Addition overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t SaturatingSubtract(int64_t a, int64_t b) {
    int64_t r;
    // Here the direction is reversed: taking away a negative b overflows upwards.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// Before day 0 the automation format is not linear: the whole part counts
// days back while the fraction still runs forward from that day's midnight
// (-1.25 is 1899-12-29 06:00, not 18:00 of the day before).
int64_t AutomationDateToUnixMicroseconds(double date) {
    // NaN must go first: it compares false with both bounds and would reach the integer cast,
    // which is undefined for it.
    if (std::isnan(date)) date = 0.0;
    if (date < kFirstAutomationDay) date = kFirstAutomationDay;
    if (date > kLastAutomationDay) date = kLastAutomationDay;
    const double day = std::trunc(date);
    const double time_of_day = std::fabs(date - day);
    const double days_since_epoch = day - kUnixEpochAutomationDay;
    // Whole days are multiplied as integers, so only the fraction is rounded. For -1.25, day is -1
    // and time_of_day 0.25, giving -25570 days plus 21600000000 microseconds.
    return static_cast<int64_t>(days_since_epoch) * kMicrosecondsPerDay +
           std::llround(time_of_day * static_cast<double>(kMicrosecondsPerDay));
}

}  // namespace

DateTime::DateTime(double automation_date) : us_(AutomationDateToUnixMicroseconds(automation_date)) {}

DateTime DateTime::NowUTC() {
    int64_t us;
    if (ReadTestClock(&us)) return FromUnixMicroseconds(us);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return FromUnixMicroseconds(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

// The tag picks the private constructor; without it the count would convert to double and be read
// as days.
DateTime DateTime::FromUnixMicroseconds(int64_t us) { return DateTime(FromUnix{}, us); }

TimeSpan DateTime::operator-(const DateTime& earlier) const {
    return TimeSpan(SaturatingSubtract(us_, earlier.us_));
}

DateTime DateTime::operator+(const TimeSpan& span) const {
    return FromUnixMicroseconds(SaturatingAdd(us_, span.GetTotalMicroseconds()));
}

}  // namespace KorDataType
