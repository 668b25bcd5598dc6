// Public: what one network thread of a server is doing, as a plain struct for the r7net face.
#pragma once

#include <cstdint>

#include "ZELNetThreadInfo.h"

namespace r7net {

// A copy of one thread's ZELNetThreadInfo record and its counters, taken
// while the thread runs (ZELNetGetThreadStatistics; its fields may come
// from two updates of the record). A thread that
// has just started reads NET_THREAD_UNSET until it publishes its record.
struct ThreadStatistics {
    // What the thread is doing.
    ZELNetThreadState state = NET_THREAD_UNSET;
    // The connections the thread holds.
    std::int32_t connection_count = 0;
    // While it dispatches (NET_THREAD_PROCESSING_INPUT): which connection of
    // this scan, from 1.
    std::int32_t connection_index = 0;
    // That connection's socket.
    std::int32_t socket_number = 0;
    // The connections the thread held when the scan began.
    std::int32_t total_requests = 0;
    // What the thread has done since it started.
    ZELNetThreadCounters counters;
};

}  // namespace r7net
