#include "CorruptingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace r7test {

namespace {

constexpr std::chrono::seconds kRelayDeadline(20);

sockaddr_in Loopback(int iPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(iPort));
    return address;
}

}  // namespace

CorruptingRelay::CorruptingRelay(int iServerPort, int iCorruptRecord)
    : server_port_(iServerPort), corrupt_(iCorruptRecord) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

CorruptingRelay::~CorruptingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

void CorruptingRelay::run() {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20000) != 1) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(server_port_);
    if (client >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        pump(client, server);
    ::close(client);
    ::close(server);
}

void CorruptingRelay::pump(int iClient, int iServer) {
    std::string pending;
    int application_records = 0;
    const auto deadline = std::chrono::steady_clock::now() + kRelayDeadline;
    char chunk[65536];
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd both[2] = {{iClient, POLLIN, 0}, {iServer, POLLIN, 0}};
        if (::poll(both, 2, 100) <= 0) continue;
        if (both[1].revents != 0) {
            const ssize_t n = ::recv(iServer, chunk, sizeof chunk, 0);
            if (n <= 0 || ::send(iClient, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
        }
        if (both[0].revents != 0) {
            const ssize_t n = ::recv(iClient, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            pending.append(chunk, static_cast<size_t>(n));
            // Whole records only, so that the one to spoil is known.
            while (pending.size() >= 5) {
                const size_t size = 5 + (static_cast<size_t>(static_cast<unsigned char>(pending[3])) << 8) +
                                    static_cast<unsigned char>(pending[4]);
                if (pending.size() < size) break;
                std::string record = pending.substr(0, size);
                pending.erase(0, size);
                if (record[0] == 0x17 && ++application_records == corrupt_)
                    record.back() = static_cast<char>(record.back() ^ 1);
                if (::send(iServer, record.data(), record.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(record.size()))
                    return;
            }
        }
    }
}

}  // namespace r7test
