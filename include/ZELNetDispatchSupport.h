// Public: what a host's dispatcher may ask of the library inside Dispatch: the input it was called for, and a
// record of its own failure.
#pragma once

#include "R7NetExport.h"
#include "ZELChannel.h"

// What the connection holds when Dispatch is called for it.
// A connection whose reads wait on the socket (a client, a UDP server's
// connection, a stream server with dispatch_on_readable), or one whose
// first bytes began no frame and which is served raw: only a read tells.
constexpr int ZEL_INPUT_UNKNOWN = 0;
// A whole message (a frame, or a collection message with all its blocks)
// is buffered: the next Read returns it without waiting.
constexpr int ZEL_INPUT_MESSAGE = 1;
// No whole message is buffered and none will come: the peer has closed or
// reset the connection, and a Read fails. The loop closes the connection
// after this call whatever Dispatch returns.
constexpr int ZEL_INPUT_PEER_GONE = 2;
// What the peer sent cannot be read (a length out of range, a collection
// beyond its limits): a Read fails, and the loop closes the connection.
constexpr int ZEL_INPUT_UNREADABLE = 3;

// From the thread inside Dispatch for iChannel. 0; E_POINTER for a null
// channel; E_FAIL for a channel the library did not make.
R7NET_API int ZELNetGetDispatchInput(ZELChannel* iChannel, int& oInput);

// Writes one Error record "Dispatch: the host's handler failed (%1),
// closing connection. peer = %2" with iWhat (UTF-8; null: "unknown") and
// the channel's peer: for a host whose handler threw, so that the failure
// is seen where the library's own are. No effect on the connection.
R7NET_API void ZELNetRecordHandlerFailure(ZELChannel* iChannel, const char* iWhat);
