// Internal: runs one fuzz input through a connection over loopback.
#pragma once

#include <functional>

#include "ChunkedInput.h"
#include "ZELNetConnection.h"

namespace r7fuzz {

// Hands the library side of a new loopback pair to a connection (TCP, or
// IPX when the input says so), has the peer send the input's stream in its
// chunks and calls `read` until it returns false. Then closes the
// connection and traps unless every socket it made is closed again. An
// input is skipped when the machine refuses a socket.
void FeedConnection(const ChunkedInput& input, const std::function<bool(ZELNetConnection&)>& read);

// Traps when a fuzz target finds its condition false, so the fuzzer keeps
// the input as a crash.
inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace r7fuzz
