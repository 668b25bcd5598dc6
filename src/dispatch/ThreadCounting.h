// Internal: what a network thread adds to the counters of its record.
#pragma once

#include <chrono>
#include <cstdint>

#include "CountedThreadInfo.h"
#include "ServerFigures.h"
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
// messages the host read whole in it (none when it found the peer gone),
// with the call's duration for the server's figures (when given). A
// buffering server dispatches only once a whole message is in memory, so
// that is the time from the whole message to the host's answer.
class DispatchTally {
public:
    DispatchTally(const ZELNetConnection& iConnection, ServerFigures* iFigures);
    void countInto(CountedThreadInfo& ioInfo) const;

private:
    const ZELNetConnection& connection;
    ServerFigures* figures;
    uint64_t messages_before;
    std::chrono::steady_clock::time_point started;
};

// Adds iCount (nothing for 0) to one counter of the thread's own record.
void CountThreadEvent(CountedThreadInfo& ioInfo, uint64_t ZELNetThreadCounters::*iCounter,
                      uint64_t iCount = 1);
