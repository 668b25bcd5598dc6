#include "Version.h"

#include <dlfcn.h>
#include <limits.h>
#include <r7net/ZELNetClient.h>
#include <stdlib.h>

namespace r7tool {

namespace {

constexpr char kLibraryFile[] = "libR7Net.so.";

}  // namespace

std::string ToolVersion() { return R7NET_TOOL_VERSION; }

// The library exports no version call; the real file name behind the loaded
// object carries the full version (the soname link points at it).
std::string LibraryVersion() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ZELNetCreateClient), &info) == 0 || info.dli_fname == nullptr)
        return "unknown";
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return "unknown";
    const std::string path(resolved);
    const size_t at = path.rfind(kLibraryFile);
    if (at == std::string::npos) return "unknown";
    const std::string version = path.substr(at + sizeof kLibraryFile - 1);
    return version.empty() ? "unknown" : version;
}

std::string VersionLine() { return "r7net " + ToolVersion() + " (library " + LibraryVersion() + ")"; }

}  // namespace r7tool
