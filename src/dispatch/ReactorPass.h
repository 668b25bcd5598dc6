// Internal: the steps of a network thread's pass that depend on how it dispatches.
#pragma once

#include "Acceptor.h"
#include "ReactorLoopState.h"
#include "WinSock.h"

// A loop dispatches whole messages (BufferedPass) or on readable
// (ReadablePass), chosen once when it starts; the reactor runs the steps
// both share (the accept turn, the idle scans, the select call, the closes
// and their counting) around these.
class ReactorPass {
public:
    // What the pass's select is to do.
    struct Select {
        // False: no select this pass, as though it found nothing.
        bool selects = true;
        // Instead of the select: every socket waits for memory, so the
        // thread waits a little for some to free.
        bool sleeps = false;
        const WinSock::timeval* timeout = nullptr;
        // Watches the state's writable set too.
        bool writes = false;
        // A select that found nothing still walks the connections: input
        // is ready where select does not see it, or a time limit is to be
        // looked at.
        bool scans_quiet = false;
    };
    virtual ~ReactorPass() = default;

    // Before the accept turn, with ioState.working a copy of the watched
    // set and ioState.writable empty: takes out of working the sockets not
    // to be read this pass and puts into writable those to be written.
    virtual void holdBack(ReactorLoopState& ioState) = 0;
    // Once the turn is taken: what the select waits for, and how long.
    virtual Select select(ReactorLoopState& ioState, Acceptor::Turn& ioTurn) = 0;
    // Walks the connections with the events select left in ioState.working
    // and ioState.writable.
    virtual void scan(ReactorLoopState& ioState) = 0;
    // At the loop's end, before it leaves the accept turns.
    virtual void finish() = 0;
};
