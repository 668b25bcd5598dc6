// Public: the library's statuses as std::error_code, for hosts of the r7net face.
#pragma once

#include <string>
#include <system_error>

#include "ZELNetStatus.h"

namespace r7net {

// The category of every status the library returns. Its name is "r7net" and
// its message for a value is ZELNetStatusText's: the status's name, or the
// hexadecimal form of a value the library does not return. Codes compare by
// category address: a host that builds the face into several shared objects
// of its own with hidden visibility gets one category per object.
class StatusCategoryType final : public std::error_category {
public:
    const char* name() const noexcept override { return "r7net"; }
    std::string message(int status) const override { return ZELNetStatusText(status); }
};

inline const std::error_category& StatusCategory() noexcept {
    static const StatusCategoryType category;
    return category;
}

// The empty code (success) for 0, the status in StatusCategory() otherwise.
inline std::error_code ErrorCode(int status) noexcept {
    return status == 0 ? std::error_code() : std::error_code(status, StatusCategory());
}

// For the throwing forms: std::system_error carrying the code, with what() in front.
inline void ThrowIfFailed(const std::error_code& code, const char* what) {
    if (code) throw std::system_error(code, what);
}

}  // namespace r7net
