// Internal: what a network thread adds to the counters of its record.
#pragma once

#include <cstdint>

#include "CountedThreadInfo.h"
#include "ZELNetConnection.h"

// Around one step of the loop on a connection (its receive ahead, its
// queued output, its Dispatch): adds, when it ends, the bytes the
// connection moved meanwhile. The loop's own thread makes and ends it.
class ByteTally {
public:
    ByteTally(const ZELNetConnection& iConnection, CountedThreadInfo& ioInfo);
    ~ByteTally();
    ByteTally(const ByteTally&) = delete;
    ByteTally& operator=(const ByteTally&) = delete;

private:
    const ZELNetConnection& connection;
    CountedThreadInfo& info;
    uint64_t received_before;
    uint64_t sent_before;
};

// Made just before a Dispatch, counted just after it: the call, and the
// messages the host read whole in it (none when it found the peer gone).
class DispatchTally {
public:
    explicit DispatchTally(const ZELNetConnection& iConnection);
    void countInto(CountedThreadInfo& ioInfo) const;

private:
    const ZELNetConnection& connection;
    uint64_t messages_before;
};

// Adds iCount (nothing for 0) to one counter of the thread's own record.
void CountThreadEvent(CountedThreadInfo& ioInfo, uint64_t ZELNetThreadCounters::*iCounter,
                      uint64_t iCount = 1);
