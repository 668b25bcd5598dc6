// The r7net tool: what serve says to, and takes from, the service manager that started it.
#pragma once

#include <string>

namespace r7tool {

// The first listening socket the service manager passed (socket activation:
// LISTEN_PID is this process and LISTEN_FDS at least 1), else -1. Takes the
// two variables out of the environment, so that nothing started later
// believes the sockets are its own.
int ServiceManagerSocket();

// Tells the service manager the state of serve: one datagram per message to
// the socket NOTIFY_SOCKET names (a path, or "@name" in the abstract
// namespace). Without NOTIFY_SOCKET, or when the socket refuses, nothing
// happens: serve runs as well without a manager that listens.
class ServiceNotifier {
public:
    ServiceNotifier();
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // READY=1 with the status line: every endpoint listens.
    void Ready(const std::string& status);
    // STOPPING=1 with the status line: the connections are being closed.
    void Stopping(const std::string& status);

private:
    void send(const std::string& message);

    int socket_ = -1;
    std::string path_;
};

}  // namespace r7tool
