// Internal: the thread counter each reason of a server's close is counted in.
#pragma once

#include <cstdint>

#include "CloseReason.h"
#include "ZELNetThreadInfo.h"

uint64_t ZELNetThreadCounters::*CloseCounterOf(CloseReason iReason);
