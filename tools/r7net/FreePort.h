// The r7net tool: a TCP or UDP port that nothing on this host uses right now.
#pragma once

namespace r7tool {

// The server API takes a port, and 0 there means the default 34952, so the
// tool asks the system for a free one first. 0 when none could be had.
// Another program may take it before the server binds: callers retry.
int FindFreePort(bool datagram);

}  // namespace r7tool
