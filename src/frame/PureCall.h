// Internal: the library's handler for a call of a pure virtual operation.
#pragma once

// Writes one record with the call stack on "Kernel"/"Error" (when enabled)
// and ends the process with exit code 255. Never returns.
__attribute__((visibility("hidden"))) int _purecall();
