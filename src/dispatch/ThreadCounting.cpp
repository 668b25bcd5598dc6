/*
 * Measures a step by difference: the connection's running totals are noted at the start and
 * subtracted at the end. ByteTally adds its result when destroyed, DispatchTally when countInto is
 * called.
 */
#include "ThreadCounting.h"

#include <algorithm>

ByteTally::ByteTally(const ZELNetConnection& iConnection, CountedThreadInfo& ioInfo)
    : connection(iConnection),
      info(ioInfo),
      received_before(iConnection.transferredBytes(false)),
      sent_before(iConnection.transferredBytes(true)) {}

// The connection and the record are held by reference, so both must outlive the tally.
ByteTally::~ByteTally() {
    CountThreadEvent(info, &ZELNetThreadCounters::received_bytes,
                     connection.transferredBytes(false) - received_before);
    CountThreadEvent(info, &ZELNetThreadCounters::sent_bytes,
                     connection.transferredBytes(true) - sent_before);
}

// Without figures the clock is not read, and countInto returns before it would use the start time.
DispatchTally::DispatchTally(const ZELNetConnection& iConnection, ServerFigures* iFigures)
    : connection(iConnection),
      figures(iFigures),
      messages_before(iConnection.messagesRead()),
      started(figures != nullptr ? std::chrono::steady_clock::now()
                                 : std::chrono::steady_clock::time_point()) {}

void DispatchTally::countInto(CountedThreadInfo& ioInfo) const {
    const uint64_t requests = connection.messagesRead() - messages_before;
    CountThreadEvent(ioInfo, &ZELNetThreadCounters::dispatches);
    CountThreadEvent(ioInfo, &ZELNetThreadCounters::dispatched_requests, requests);
    // A dispatch that read no whole message still counts as a dispatch, but gives no duration.
    if (figures == nullptr || requests == 0) return;
    const auto took = std::chrono::steady_clock::now() - started;
    figures->countRequests(requests,
                           static_cast<uint64_t>(std::max<int64_t>(
                               0, std::chrono::duration_cast<std::chrono::microseconds>(took).count())));
}

// A zero count leaves the record untouched, so steps that moved nothing cost no update.
void CountThreadEvent(CountedThreadInfo& ioInfo, uint64_t ZELNetThreadCounters::*iCounter, uint64_t iCount) {
    if (iCount != 0) ioInfo.add(iCounter, iCount);
}
