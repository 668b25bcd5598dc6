/*
 * Fills a pool's array element with one thread's record and counters.
 */
#include "ThreadSnapshot.h"

#include "CountedThreadInfo.h"
#include "ZELNetStatus.h"

int32_t ThreadSnapshot::CopyThreadInfo(ZELThreadInfo* iSource) {
    const int32_t status = ZELNetThreadInfo::CopyThreadInfo(iSource);
    if (status != 0) return status;
    const CountedThreadInfo* counted = dynamic_cast<const CountedThreadInfo*>(iSource);
    // Cleared before the cast is judged, so a reused element keeps no counters from an earlier
    // source.
    counters_ = ZELNetThreadCounters();
    if (counted != nullptr) counted->readCounters(counters_);
    return 0;
}

int32_t ThreadSnapshot::NextThreadInfo(ZELThreadInfo** oInfo, int iIndex) {
    if (oInfo == nullptr) return E_POINTER;
    *oInfo = this + iIndex;
    return 0;
}
