// Public: export macro of the platform library (libR7Platform).
#pragma once

// On ELF the same attribute serves the library and its users; it keeps the
// marked families visible while the rest of the library is built hidden.
#define R7PLATFORM_API __attribute__((visibility("default")))
