// Kept apart from the tests: Linux's socket header and the layer's Windows
// names cannot share a translation unit.
#include "LinuxSocketProbe.h"

#include <sys/socket.h>

namespace r7test {

int LinuxReceiveBufferOf(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length) == 0 ? value : -1;
}

}  // namespace r7test
