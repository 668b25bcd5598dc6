// Public: the host's callback for connections with input.
#pragma once

#include "R7NetExport.h"
#include "ZELChannel.h"

// What Dispatch returns: keep the connection, or have the loop close it
// (any value but ZEL_DISPATCH_KEEP does).
constexpr int ZEL_DISPATCH_KEEP = 0;
constexpr int ZEL_DISPATCH_CLOSE = 1;

// Dispatch runs on a network thread, one connection after the other for
// that thread. For stream protocols it runs while the thread's connection
// list is locked, so it must not call stop() or wait for another network
// thread. Return 0 to keep the connection, anything else to have it closed.
// The channel pointer is valid during the call; AddRef it to keep it longer.
class R7NET_API ZELNetDispatcher {
public:
    ZELNetDispatcher();
    ZELNetDispatcher(const ZELNetDispatcher&);
    ZELNetDispatcher& operator=(const ZELNetDispatcher&);
    virtual ~ZELNetDispatcher();

    virtual int Dispatch(ZELChannel* iChannel) = 0;
};
