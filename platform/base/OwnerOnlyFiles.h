// Internal: files that hold secrets: who may read them, and making one only its owner can read.
#pragma once

#include <cstdio>
#include <string>

#include "R7PlatformExport.h"

namespace KorBase {

// Whether users other than the file's owner and group may read it; false
// when the file cannot be examined (opening it then tells why).
R7PLATFORM_API bool IsReadableByOthers(const std::string& path);

// Opens path for appending, creating it readable and writable by its owner
// only (an existing file keeps its mode). Null on failure, errno set.
R7PLATFORM_API std::FILE* OpenOwnerOnlyForAppend(const std::string& path);

}  // namespace KorBase
