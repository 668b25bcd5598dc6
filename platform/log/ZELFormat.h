// Public: the radix manipulators of the message formatter.
#pragma once

#include "MessageFormatter.h"
#include "R7PlatformExport.h"

namespace ZELFormat {

// Inserted before a number: decimal (the default) or hexadecimal rendering.
R7PLATFORM_API extern const KorResource::FormatManipulator Dec;
R7PLATFORM_API extern const KorResource::FormatManipulator WideHex;

}  // namespace ZELFormat
