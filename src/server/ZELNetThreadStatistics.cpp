/*
 * Gives a host the per-thread records and counters of a server, and frees the counters.
 */
#include "ZELNetThreadStatistics.h"

#include "ZELNetServerI.h"

int ZELNetGetThreadStatistics(ZELNetServer* iServer, int& oCount, ZELNetThreadInfo*& oInfos,
                              ZELNetThreadCounters*& oCounters) {
    // Cleared before the checks, so an error return leaves zero and nulls.
    oCount = 0;
    oInfos = nullptr;
    oCounters = nullptr;
    if (iServer == nullptr) return E_POINTER;
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr) return E_FAIL;
    server->getThreadStatistics(oCount, oInfos, oCounters);
    return 0;
}

// Null is allowed: delete[] then does nothing.
void ZELNetFreeThreadCounters(ZELNetThreadCounters* iCounters) { delete[] iCounters; }
