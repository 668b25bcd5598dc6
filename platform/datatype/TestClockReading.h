// Internal: how NowUTC reads the test clock without racing its setting.
#pragma once

#include <cstdint>

namespace KorDataType {

// true and *us (microseconds since 1970) while a test clock is set.
bool ReadTestClock(int64_t* us);

}  // namespace KorDataType
