#include "ThreadCounting.h"

#include <algorithm>

ByteTally::ByteTally(const ZELNetConnection& iConnection, CountedThreadInfo& ioInfo)
    : connection(iConnection),
      info(ioInfo),
      received_before(iConnection.transferredBytes(false)),
      sent_before(iConnection.transferredBytes(true)) {}

ByteTally::~ByteTally() {
    ZELNetThreadCounters delta;
    delta.received_bytes = connection.transferredBytes(false) - received_before;
    delta.sent_bytes = connection.transferredBytes(true) - sent_before;
    info.addCounters(delta);
}

DispatchTally::DispatchTally(const ZELNetConnection& iConnection, ServerFigures* iFigures)
    : connection(iConnection),
      figures(iFigures),
      messages_before(iConnection.messagesRead()),
      started(figures != nullptr ? std::chrono::steady_clock::now()
                                 : std::chrono::steady_clock::time_point()) {}

void DispatchTally::countInto(CountedThreadInfo& ioInfo) const {
    ZELNetThreadCounters delta;
    delta.dispatches = 1;
    delta.dispatched_requests = connection.messagesRead() - messages_before;
    ioInfo.addCounters(delta);
    if (figures == nullptr || delta.dispatched_requests == 0) return;
    const auto took = std::chrono::steady_clock::now() - started;
    figures->countRequests(delta.dispatched_requests,
                           static_cast<uint64_t>(std::max<int64_t>(
                               0, std::chrono::duration_cast<std::chrono::microseconds>(took).count())));
}

void CountThreadEvent(CountedThreadInfo& ioInfo, uint64_t ZELNetThreadCounters::*iCounter, uint64_t iCount) {
    if (iCount == 0) return;
    ZELNetThreadCounters delta;
    delta.*iCounter = iCount;
    ioInfo.addCounters(delta);
}
