// Kept apart from the tests: Linux's socket header and the layer's Windows
// names cannot share a translation unit.
#include "LinuxSocketProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "TestSupport.h"

namespace r7test {

int LinuxReceiveBufferOf(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length) == 0 ? value : -1;
}

namespace {

int StartConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// True once the connect has finished (well or not): the descriptor is closed.
bool Finished(pollfd& ioConnect, int& ioCompleted) {
    if (::poll(&ioConnect, 1, 0) != 1) return false;
    int error = -1;
    socklen_t length = sizeof error;
    ::getsockopt(ioConnect.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) ++ioCompleted;
    ::close(ioConnect.fd);
    ioConnect.fd = -1;
    return true;
}

}  // namespace

int CompletedLoopbackConnects(int port, int count) {
    std::vector<pollfd> connects;
    for (int i = 0; i < count; ++i) {
        const int fd = StartConnect(port);
        if (fd >= 0) connects.push_back(pollfd{fd, POLLOUT, 0});
    }
    int completed = 0;
    size_t open = connects.size();
    WaitFor([&] {
        for (pollfd& c : connects)
            if (c.fd >= 0 && Finished(c, completed)) --open;
        return open == 0;
    });
    for (pollfd& c : connects)
        if (c.fd >= 0) ::close(c.fd);
    return completed;
}

}  // namespace r7test
