// Internal: files that hold secrets: who may read them, and making one only its owner can read.
#pragma once

#include <cstdio>
#include <string>

#include "R7PlatformExport.h"

namespace KorBase {

// Whether users other than the file's owner and group may read it; false
// when the file cannot be examined (opening it then tells why).
R7PLATFORM_API bool IsReadableByOthers(const std::string& path);

// Opens path for appending secrets. Never through a symbolic link; a new
// file is made readable and writable by its owner only; an existing one is
// taken only when it is a regular file of the process's effective user that
// neither its group nor others may access, since another user's file, or a
// wider mode, would hand the secrets to someone else. Null otherwise, with
// the reason in oWhyNot ("is a symbolic link", "belongs to user 65534",
// "has other names (hard links)",
// "has mode 0644: its group or others may use it", or the system's).
R7PLATFORM_API std::FILE* OpenOwnerOnlyForAppend(const std::string& path, std::string& oWhyNot);

}  // namespace KorBase
