// Public: the few process services the library takes from the base platform.
#pragma once

#include <cstdint>

#include "R7PlatformExport.h"

namespace KorBase {

// Sleeps the calling thread for ms milliseconds; 0 yields the rest of the slice.
R7PLATFORM_API void Sleep(unsigned int ms);

// Milliseconds on a steady clock from an arbitrary start, to the system
// tick (a few milliseconds) only: cheap enough to stamp every socket call.
R7PLATFORM_API uint64_t GetTickCount64();

// The kernel's id of the calling thread (as the logs show it).
R7PLATFORM_API unsigned long GetCurrentThreadID();

}  // namespace KorBase
