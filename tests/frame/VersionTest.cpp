// The library's version: the run-time call and the header's macros.
#include <gtest/gtest.h>

#include <string>

#include "ZELNetVersion.h"

namespace {

#define R7NET_TEXT(x) #x
#define R7NET_NUMBER_TEXT(x) R7NET_TEXT(x)

TEST(VersionTest, TheCallAndTheMacrosTellTheSameVersion) {
    // Catches a version string that drifts from its three numbers, or a
    // library that reports another version than its headers.
    const std::string joined = R7NET_NUMBER_TEXT(R7NET_VERSION_MAJOR) "." R7NET_NUMBER_TEXT(
        R7NET_VERSION_MINOR) "." R7NET_NUMBER_TEXT(R7NET_VERSION_PATCH);
    EXPECT_EQ(joined, R7NET_VERSION_STRING);
    EXPECT_EQ(std::string(ZELNetVersion()), R7NET_VERSION_STRING);
}

}  // namespace
