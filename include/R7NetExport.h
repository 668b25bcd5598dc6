// Public: export macro of the network library (libR7Net).
#pragma once

// On ELF the same attribute serves the library and its hosts; everything not
// marked stays hidden (the library is built with -fvisibility=hidden).
#define R7NET_API __attribute__((visibility("default")))
