// The clock every time limit of the transport and the dispatch is read on.
#pragma once

#include <cstdint>

#include "Process.h"

// Milliseconds of the steady clock, signed so that two readings subtract.
inline int64_t SteadyMilliseconds() { return static_cast<int64_t>(KorBase::GetTickCount64()); }
