// Internal: reads what Linux itself holds for a descriptor, beneath the sockets layer.
#pragma once

namespace r7test {

// SO_RCVBUF of the Linux descriptor, or -1 when it cannot be read.
int LinuxReceiveBufferOf(int fd);

}  // namespace r7test
