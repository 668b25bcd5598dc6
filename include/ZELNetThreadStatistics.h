// Public: each network thread's record of a server together with the counters of what it has done.
#pragma once

#include "R7NetExport.h"
#include "ZELNetServer.h"
#include "ZELNetThreadInfo.h"

// Takes every network thread's record and counters in one pass, so that
// oInfos[i] and oCounters[i] are of the same thread: oCount of each, in the
// order of GetThreadInfos, the caller's from then on (free them with
// ZELNetFreeThreadInfos and ZELNetFreeThreadCounters). Before start, or
// with no thread: oCount 0 and both null. Safe from any thread while the
// server runs. 0; E_POINTER for a null server, E_FAIL for one the library
// did not make (outputs 0 and null).
R7NET_API int ZELNetGetThreadStatistics(ZELNetServer* iServer, int& oCount, ZELNetThreadInfo*& oInfos,
                                        ZELNetThreadCounters*& oCounters);

// Frees the counters ZELNetGetThreadStatistics handed out; null is ignored.
R7NET_API void ZELNetFreeThreadCounters(ZELNetThreadCounters* iCounters);
