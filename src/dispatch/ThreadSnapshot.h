// Internal: one element of the block a pool copies its threads' records and counters into.
#pragma once

#include "ZELNetThreadInfo.h"

// Given to the pool's GetThreadInfo as an array, so that the records and
// the counters of all threads are taken in one pass, in one order.
class ThreadSnapshot : public ZELNetThreadInfo {
public:
    // The five fields, and the counters of a CountedThreadInfo (none of
    // another record); E_POINTER for a null source.
    int32_t CopyThreadInfo(ZELThreadInfo* iSource) override;
    // Steps by the size of this class, not the public record's.
    int32_t NextThreadInfo(ZELThreadInfo** oInfo, int iIndex) override;

    const ZELNetThreadCounters& counters() const { return counters_; }

private:
    ZELNetThreadCounters counters_;
};
