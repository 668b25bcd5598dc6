// Internal: what the server asks of the task each of its network threads runs.
#pragma once

#include <cstdint>

#include "ZELTask.h"

// The stream loop (ZELNetReactor) or the datagram loop (DatagramTask); the
// server owns each one and hands the pool the plain task.
class NetworkTask : public ZELTask {
public:
    int Notify(int32_t) override { return 0; }

    // Closes and drops every connection. Runs on the task's own thread at
    // the end of its loop, or on the thread that stops the server once the
    // loop has ended.
    virtual void closeAllConnections() = 0;
    // Safe to call from other threads. Frees a thread that its peer holds
    // inside Dispatch (a stop uses it for threads that did not end by
    // themselves); a thread busy in the host's own code is left alone.
    virtual void interruptDispatch() = 0;
    // Safe to call from other threads. For a task whose thread outlives its
    // server (held in the host's code past stop's limit): from now on the
    // loop touches nothing of its context, and ends.
    virtual void abandonServer() = 0;
};
