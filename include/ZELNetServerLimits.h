// Public: what a server lets its peers cost it: time per message, quiet time, buffered memory.
#pragma once

#include <cstdint>

#include "R7NetExport.h"
#include "ZELNetServer.h"

// A stream server's network threads receive without waiting and call the
// host's Dispatch only once a whole message (a frame, or a collection
// message with all its blocks) is buffered; the host's Read then returns
// from memory. Replies that a slow peer does not take at once are kept and
// sent as it reads, and its next message waits until they are out; Close
// and a Dispatch that returns non-zero let them go out first. A connection
// whose first four bytes cannot be a frame length is served as a raw
// protocol's, dispatched whenever it has input. A partial message that
// moves no byte for the connection's receive time-out, and a queued reply
// that moves none for its send time-out, close the connection with a
// Warning record. The same holds inside TLS (the bytes buffered are the
// decrypted ones) and on a server whose access settings restrict who may
// connect.
struct ZELNetServerLimits {
    // Milliseconds a message may take from its first byte to its last,
    // beyond the time its bytes need at the minimum rate
    // (ZELNetSetServerMessageMinRate); past that the
    // connection is closed with a Warning record that names the limit and
    // the bytes that came. Time the server kept the peer waiting (its reply
    // queued, or the memory budget spent) does not count. 0: no limit.
    uint32_t message_deadline_ms = 0;
    // Seconds a connection may stay quiet before it is closed, beside the
    // registry's IdleTimeout in minutes (whichever is shorter applies).
    // 0: none.
    uint32_t idle_timeout_seconds = 0;
    // Bytes all connections together may buffer, received and unsent. A
    // message up to 1 MiB is charged whole once its length is known, a
    // longer one as its bytes arrive. When they are spent the server stops
    // reading from the sockets that need more (their peers wait, as TCP
    // makes them) and resumes as memory frees; when none of the partial
    // messages can finish, the largest is closed with a Warning record, and
    // so is a message longer than the budget could ever hold. Replies past
    // it are still kept, uncharged. 0: the default, 1 GiB.
    uint64_t memory_budget = 0;
    // For a host that speaks a raw protocol of its own on a stream server
    // (the framing is then unknown): Dispatch is called whenever a socket is
    // readable, and reads wait on the socket, as they do on a client.
    bool dispatch_on_readable = false;
};

// Applies to connections accepted from the next start on; call it between
// ZELNetCreateServer and start. 0, E_POINTER for a null server, E_FAIL for
// a server of another implementation or one already started.
R7NET_API int ZELNetSetServerLimits(ZELNetServer* iServer, const ZELNetServerLimits& iLimits);

// With message_deadline_ms: the bytes a second a peer sending a long
// message is granted, so that an upload of any legal size at this rate or
// faster finishes while a trickler is cut near the deadline. 0: the
// default, 65536 (64 KiB a second). A call of its own, so that the struct
// above keeps the layout hosts were built with. Applies and answers as
// ZELNetSetServerLimits does.
R7NET_API int ZELNetSetServerMessageMinRate(ZELNetServer* iServer, uint32_t iBytesPerSecond);
