// Internal: the limits a server's connections are held to, the host's struct and what came beside it.
#pragma once

#include <cstdint>

#include "ZELNetServerLimits.h"

// The host's ZELNetServerLimits keeps its published layout; what was added
// later comes through calls of its own and lives here.
struct ServerLimits : ZELNetServerLimits {
    // ZELNetSetServerMessageMinRate's; 0: the default.
    uint32_t message_min_rate = 0;
};
