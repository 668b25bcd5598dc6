// Internal: a TCP or UDP port that nothing on this host uses right now, for
// the tool, the benchmarks and the tests alike.
#pragma once

namespace r7common {

// The server API takes a port, and 0 there means the default 34952, so a
// caller that wants any free port asks the system for one first. 0 when
// none could be had. Another program may take it before the server binds:
// callers retry.
int FindFreePort(bool datagram);

}  // namespace r7common
