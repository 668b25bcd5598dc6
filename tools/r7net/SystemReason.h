// The r7net tool: the system's own words for why a library call failed.
#pragma once

#include <string>

namespace r7tool {

// Made right before a library call, read right after it: the library's
// statuses name the operation that failed ("E_ZEL_CONNECT_FAILED"), the
// system's error number says why ("Connection refused").
class SystemReason {
public:
    SystemReason();
    // ": Connection refused" when the call left a network error in errno;
    // empty otherwise (a status such as a time-out says it all).
    std::string Suffix() const;
};

}  // namespace r7tool
