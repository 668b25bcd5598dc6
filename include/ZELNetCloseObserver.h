// Public: a host's hearing of the stream connection ends that no Dispatch saw.
#pragma once

#include "R7NetExport.h"
#include "ZELChannel.h"
#include "ZELNetServer.h"

// Told once of each stream connection that ends outside Dispatch, with the
// reason as a status:
//   E_ZEL_TIMEOUT            idle (the registry's IdleTimeout or the idle
//                            seconds limit), past its message deadline, a
//                            partial message or a queued reply that moved
//                            no byte for its receive or send time-out, a
//                            reply below the minimum rate;
//   E_ZEL_RECEIVE_FAILED     a message the memory budget cannot hold, the
//                            largest partial message of a spent budget, a
//                            buffer the system refused, a socket select
//                            found broken;
//   E_ZEL_CONNECTION_CLOSED  still open when the server stopped;
//   0                        closed by a host thread outside Dispatch (a
//                            kept channel's Close).
// Not told of the ends Dispatch sees (the peer gone, input that cannot be
// read, a non-zero return, a Close in Dispatch or while one runs), nor of
// connections no Dispatch could have been made for: refused peers and
// failed TLS handshakes. A UDP server's one connection never ends.
//
// Threads and locks: called after the connection is closed, on the
// connection's network thread with the server's hold on its connections,
// as Dispatch is (for stop, on the thread that stops the server), never
// under the connection's write lock. It must return soon and must not
// start, stop or delete the server. The channel is valid for the call only
// (AddRef it to keep it); its sends fail with E_ZEL_CONNECTION_CLOSED.
class R7NET_API ZELNetCloseObserver {
public:
    virtual void OnServerClose(ZELChannel* channel, int reason) noexcept = 0;

protected:
    virtual ~ZELNetCloseObserver() = default;
};

// Applies from the next start on, until replaced; null: none. Call it
// between ZELNetCreateServer and start; the observer must outlive the
// server's threads (stop, or the server's deletion). 0, E_POINTER for a
// null server, E_FAIL for a server of another implementation or one
// already started.
R7NET_API int ZELNetSetServerCloseObserver(ZELNetServer* iServer, ZELNetCloseObserver* iObserver);
