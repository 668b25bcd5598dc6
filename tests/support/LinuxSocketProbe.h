// Internal: reads what Linux itself holds for a descriptor, beneath the sockets layer.
#pragma once

namespace r7test {

// SO_RCVBUF of the Linux descriptor, or -1 when it cannot be read.
int LinuxReceiveBufferOf(int fd);

// Starts count connects to the loopback port at once, straight on Linux
// sockets, and returns how many completed within the usual deadline.
int CompletedLoopbackConnects(int port, int count);

}  // namespace r7test
