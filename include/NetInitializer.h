// Public: the switch that keeps the library's log channels up while it lives.
#pragma once

#include "R7NetExport.h"

// Construct one before any other use of the library and keep it until the
// end; any number may live at once on any threads (the first brings the
// log channels up, the last takes them down). Not copyable.
class R7NET_API NetInitializer {
public:
    NetInitializer();
    ~NetInitializer();
    NetInitializer(const NetInitializer&) = delete;
    NetInitializer& operator=(const NetInitializer&);
};

// Returns 255 and does nothing else.
R7NET_API int TestExport_purecall();
