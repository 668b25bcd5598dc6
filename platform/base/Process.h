// Public: the few process services the library takes from the base platform.
#pragma once

#include "R7PlatformExport.h"

namespace KorBase {

// Sleeps the calling thread for ms milliseconds; 0 yields the rest of the slice.
R7PLATFORM_API void Sleep(unsigned int ms);

// The kernel's id of the calling thread (as the logs show it).
R7PLATFORM_API unsigned long GetCurrentThreadID();

}  // namespace KorBase
