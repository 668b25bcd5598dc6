// A burst of clients that all connect at once to an echo server on
// loopback: each sends one frame as soon as its connect completes, and the
// time from its connect call to the whole answer is its wait. Every client
// stays connected until the last is answered or the patience runs out.
//
//   connect_burst --port N [--clients 1..8192] [--threads 1..64] [--patience-ms MS]
// Prints "clients N answered A within_1s W p50_ms X p99_ms Y max_ms Z" and
// exits non-zero unless every client was answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxClients = 8192;
constexpr size_t kFrameBytes = 8;

struct Plan {
    int port = 0;
    int clients = 4000;
    int threads = 4;
    long patience_ms = 10000;
};

struct Client {
    int fd = -1;
    Clock::time_point connected_at;
    char frame[kFrameBytes] = {};
    size_t sent = 0;
    char reply[kFrameBytes] = {};
    size_t received = 0;
    double wait_ms = -1;  // -1: not answered (yet)
};

long Option(int argc, char** argv, const char* name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
    return fallback;
}

// A frame of 8 bytes, its length first, then the client's number.
void FillFrame(Client& c, int index) {
    const uint32_t length = kFrameBytes;
    const uint32_t number = static_cast<uint32_t>(index);
    std::memcpy(c.frame, &length, 4);
    std::memcpy(c.frame + 4, &number, 4);
}

bool StartConnect(Client& c, int port) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (c.fd < 0) return false;
    const int on = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.connected_at = Clock::now();
    return ::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
           errno == EINPROGRESS;
}

// Sends what is left of the frame, then reads what has come of the answer;
// false once the connection failed or the answer differs.
bool Advance(Client& c) {
    while (c.sent < kFrameBytes) {
        const ssize_t n = ::send(c.fd, c.frame + c.sent, kFrameBytes - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN);
    }
    while (c.received < kFrameBytes) {
        const ssize_t n = ::recv(c.fd, c.reply + c.received, kFrameBytes - c.received, 0);
        if (n > 0) {
            c.received += static_cast<size_t>(n);
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    if (std::memcmp(c.frame, c.reply, kFrameBytes) != 0) return false;
    c.wait_ms = std::chrono::duration<double, std::milli>(Clock::now() - c.connected_at).count();
    return true;
}

// One thread's share: all connects at once, then answers as they come.
void RunShare(const Plan& plan, std::vector<Client>& clients, int first_index, Clock::time_point deadline) {
    const int poller = ::epoll_create1(0);
    size_t open = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        FillFrame(c, first_index + static_cast<int>(i));
        if (!StartConnect(c, plan.port)) continue;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.u64 = i;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, c.fd, &event);
        ++open;
    }
    std::vector<epoll_event> events(256);
    while (open > 0 && Clock::now() < deadline) {
        const int n = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 50);
        for (int e = 0; e < n; ++e) {
            Client& c = clients[events[static_cast<size_t>(e)].data.u64];
            if (c.wait_ms >= 0 || c.fd < 0) continue;
            const bool going = Advance(c);
            if (c.wait_ms >= 0 || !going) {
                ::epoll_ctl(poller, EPOLL_CTL_DEL, c.fd, nullptr);
                --open;
            }
        }
    }
    ::close(poller);
}

}  // namespace

int main(int argc, char** argv) {
    Plan plan;
    plan.port = static_cast<int>(Option(argc, argv, "--port", 0));
    plan.clients = static_cast<int>(Option(argc, argv, "--clients", plan.clients));
    plan.threads = static_cast<int>(Option(argc, argv, "--threads", plan.threads));
    plan.patience_ms = Option(argc, argv, "--patience-ms", plan.patience_ms);
    if (plan.port <= 0 || plan.port > 65535 || plan.clients < 1 || plan.clients > kMaxClients ||
        plan.threads < 1 || plan.threads > 64 || plan.patience_ms < 1 || plan.patience_ms > 600000) {
        std::fprintf(stderr,
                     "usage: connect_burst --port N [--clients 1..%d] [--threads 1..64] [--patience-ms MS]\n",
                     kMaxClients);
        return 2;
    }
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * kMaxClients + 64);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const int threads = std::min(plan.threads, plan.clients);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(plan.patience_ms);
    std::vector<std::vector<Client>> shares(static_cast<size_t>(threads));
    for (int i = 0; i < plan.clients; ++i) shares[static_cast<size_t>(i % threads)].emplace_back();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(RunShare, std::cref(plan), std::ref(shares[static_cast<size_t>(t)]),
                             t * plan.clients, deadline);
    for (std::thread& worker : workers) worker.join();

    std::vector<double> waits;
    int within_second = 0;
    for (const std::vector<Client>& share : shares)
        for (const Client& c : share) {
            if (c.wait_ms >= 0) waits.push_back(c.wait_ms);
            if (c.wait_ms >= 0 && c.wait_ms <= 1000) ++within_second;
            if (c.fd >= 0) ::close(c.fd);
        }
    std::sort(waits.begin(), waits.end());
    const auto at = [&](double q) {
        return waits.empty() ? 0.0
                             : waits[std::min(waits.size() - 1,
                                              static_cast<size_t>(q * static_cast<double>(waits.size())))];
    };
    std::printf("clients %d answered %zu within_1s %d p50_ms %.1f p99_ms %.1f max_ms %.1f\n", plan.clients,
                waits.size(), within_second, at(0.5), at(0.99), waits.empty() ? 0.0 : waits.back());
    return static_cast<int>(waits.size()) == plan.clients ? 0 : 1;
}
