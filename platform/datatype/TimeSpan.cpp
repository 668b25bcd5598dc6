#include <climits>

#include "DateTime.h"

namespace KorDataType {

int TimeSpan::GetTotalMinutes() const {
    // Integer division cuts toward zero; spans beyond the int range saturate.
    const int64_t minutes = us_ / (int64_t{60} * 1000000);
    if (minutes > INT_MAX) return INT_MAX;
    if (minutes < INT_MIN) return INT_MIN;
    return static_cast<int>(minutes);
}

}  // namespace KorDataType
