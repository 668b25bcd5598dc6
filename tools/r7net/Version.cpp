/*
 * Joins the tool's built-in version and the library's, asked at run time, into one line.
 */
#include "Version.h"

#include <r7net/ZELNetVersion.h>

namespace r7tool {

std::string ToolVersion() { return R7NET_VERSION_STRING; }

std::string LibraryVersion() { return ZELNetVersion(); }

std::string VersionLine() { return "r7net " + ToolVersion() + " (library " + LibraryVersion() + ")"; }

}  // namespace r7tool
