#include "ServiceManager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace r7tool {

namespace {

// The first descriptor of the sockets passed, by the manager's convention.
constexpr int kFirstPassedSocket = 3;

long environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 ? value : -1;
}

// One line of the status: the manager reads a newline as the end of a field.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

int ServiceManagerSocket() {
    const long pid = environmentNumber("LISTEN_PID");
    const long count = environmentNumber("LISTEN_FDS");
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (pid != static_cast<long>(getpid()) || count < 1) return -1;
    // Not inherited by anything serve may start.
    fcntl(kFirstPassedSocket, F_SETFD, FD_CLOEXEC);
    return kFirstPassedSocket;
}

ServiceNotifier::ServiceNotifier() {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@') ||
        std::strlen(name) >= sizeof(sockaddr_un::sun_path))
        return;
    path_ = name;
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

ServiceNotifier::~ServiceNotifier() {
    if (socket_ >= 0) close(socket_);
}

void ServiceNotifier::Ready(const std::string& status) { send("READY=1\nSTATUS=" + oneLine(status) + "\n"); }

void ServiceNotifier::Stopping(const std::string& status) {
    send("STOPPING=1\nSTATUS=" + oneLine(status) + "\n");
}

void ServiceNotifier::send(const std::string& message) {
    if (socket_ < 0) return;
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    // An abstract name begins with a zero byte and is exactly as long as given.
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
    ::sendto(socket_, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), length);
}

}  // namespace r7tool
