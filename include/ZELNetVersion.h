// Public: the library's version, as a host was built against it and as it runs.
#pragma once

#include "R7NetExport.h"

// The version of these headers. The shared library's SONAME carries the
// major number (libR7Net.so.0): a host built against one major version runs
// on every later library of that major version (CONTRIBUTING.md says when
// it moves).
#define R7NET_VERSION_MAJOR 0
#define R7NET_VERSION_MINOR 1
#define R7NET_VERSION_PATCH 0
#define R7NET_VERSION_STRING "0.1.0"

// The version of the library loaded into the process ("0.1.0"), which may
// be later than R7NET_VERSION_STRING for a host built earlier. A static
// text; safe from any thread, before and after NetInitializer.
R7NET_API const char* ZELNetVersion();
