#include "ThreadCounting.h"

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

DispatchTally::DispatchTally(const ZELNetConnection& iConnection)
    : connection(iConnection), messages_before(iConnection.messagesRead()) {}

void DispatchTally::countInto(CountedThreadInfo& ioInfo) const {
    ZELNetThreadCounters delta;
    delta.dispatches = 1;
    delta.dispatched_requests = connection.messagesRead() - messages_before;
    ioInfo.addCounters(delta);
}

void CountThreadEvent(CountedThreadInfo& ioInfo, uint64_t ZELNetThreadCounters::*iCounter, uint64_t iCount) {
    if (iCount == 0) return;
    ZELNetThreadCounters delta;
    delta.*iCounter = iCount;
    ioInfo.addCounters(delta);
}
