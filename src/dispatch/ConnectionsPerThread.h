// Internal: how many connections one network thread of a stream server watches.
#pragma once

#include <cstdint>

#include "ZELNetServerThreads.h"

struct ConnectionsPerThread {
    // The design's: what one select set holds.
    static constexpr uint32_t kDefault = 64;
    // The socket layer holds 32,768 handles; a thread past this would make
    // each of its passes long enough to delay its own connections.
    static constexpr uint32_t kMost = 4096;

    static bool allowed(const ZELNetServerThreadLimits& iLimits) {
        return iLimits.connections_per_thread <= kMost;
    }
    static int of(const ZELNetServerThreadLimits& iLimits) {
        return static_cast<int>(iLimits.connections_per_thread != 0 ? iLimits.connections_per_thread
                                                                    : kDefault);
    }
};
