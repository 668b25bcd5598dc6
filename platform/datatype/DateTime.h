// Public: UTC date-times, their differences, and a clock tests can set.
#pragma once

#include <cstdint>

#include "R7PlatformExport.h"

namespace KorDataType {

// A difference of two date-times, with microsecond resolution.
class R7PLATFORM_API TimeSpan {
public:
    explicit TimeSpan(int64_t microseconds = 0) : us_(microseconds) {}
    static TimeSpan FromMinutes(int64_t m) { return TimeSpan(m * 60 * 1000000); }
    static TimeSpan FromMilliseconds(int64_t ms) { return TimeSpan(ms * 1000); }
    // Whole minutes, cut toward zero (negative for a negative span).
    int GetTotalMinutes() const;
    int64_t GetTotalMicroseconds() const { return us_; }

private:
    int64_t us_;
};

// A UTC point in time. Built from a double it is an automation date: days
// since 1899-12-30 00:00, the fraction being the time of day, so 0.0 is
// that midnight. Before day 0 the fraction still counts forward from the
// day's midnight (-1.25 is 1899-12-29 06:00), as the format defines. Dates
// outside the years 100 to 9999 are clamped to them; NaN is taken as 0.0.
// Sums and differences saturate instead of wrapping. Values are plain data:
// one DateTime may not be written by one thread while another reads it.
class R7PLATFORM_API DateTime {
public:
    DateTime(double automation_date = 0.0);
    // The current time: the system clock, or the test clock when one is set.
    static DateTime NowUTC();
    static DateTime FromUnixMicroseconds(int64_t us);

    TimeSpan operator-(const DateTime& earlier) const;
    DateTime operator+(const TimeSpan& span) const;
    bool operator==(const DateTime& o) const { return us_ == o.us_; }
    bool operator<(const DateTime& o) const { return us_ < o.us_; }
    int64_t UnixMicroseconds() const { return us_; }

private:
    // Straight from microseconds, without the automation-date conversion
    // that the public constructor makes of its argument.
    struct FromUnix {};
    DateTime(FromUnix, int64_t us) : us_(us) {}

    int64_t us_;  // since 1970-01-01 UTC
};

// While a test clock is set, NowUTC returns it; it moves only when told.
// Process-wide; every call is safe from any thread.
class R7PLATFORM_API TestClock {
public:
    static void Set(const DateTime& now);
    // Moves the test clock; on a clock that is not set, it starts from the
    // system's current time.
    static void Advance(const TimeSpan& span);
    // Back to the system clock.
    static void Clear();
    static bool IsSet();
};

}  // namespace KorDataType
