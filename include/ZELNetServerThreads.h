// Public: how far a stream server's pool of network threads grows by itself, and when added threads retire.
#pragma once

#include <cstdint>

#include "R7NetExport.h"
#include "ZELNetServer.h"

// One network thread serves at most 64 connections (connections_per_thread
// below raises it), so a server started with N threads takes 64·N at once.
// With max_threads above N, the thread whose connection takes the last
// free slot adds a thread at once (one Warning record says so), up to
// max_threads; at the limit one Warning record (at most one a minute)
// names it, and new clients wait in the listen queue until a connection
// ends. A thread without connections for idle_retire_ms ends while the
// pool has more threads than it started with (or than SetThreadCount asked
// for since) and another thread has room.
// The design's AddThread, ReleaseThread and SetThreadCount work as before.
// A datagram server keeps its one thread.
struct ZELNetServerThreadLimits {
    // The most network threads, at most 1024 (a larger value counts as
    // 1024); 0 (or no more than the start count): the pool does not grow.
    uint32_t max_threads = 0;
    // Milliseconds an added thread may go without connections before it
    // retires; 0: the default, 30 s.
    uint32_t idle_retire_ms = 0;
    // The most connections one network thread watches, from 1 to 4096;
    // 0: the design's 64. A thread's select watches all of its sockets, so
    // a larger set costs each pass more but lets a few threads, one per
    // CPU, serve thousands of clients without waiting for each other's
    // time slices, as a Windows program that raises FD_SETSIZE does.
    uint32_t connections_per_thread = 0;
};

// Applies from the next start on; call it between ZELNetCreateServer and
// start. 0, E_POINTER for a null server, E_ZEL_BAD_SETTINGS (the server's
// limits unchanged) for connections_per_thread above 4096, E_FAIL for a
// server of another implementation or one already started.
R7NET_API int ZELNetSetServerThreadLimits(ZELNetServer* iServer, const ZELNetServerThreadLimits& iLimits);
