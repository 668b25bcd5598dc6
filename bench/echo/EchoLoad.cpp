// The load generator of the server benchmarks: closed-loop echo clients on
// plain epoll, each with one request in flight, every reply checked byte
// for byte. It drives any server that echoes the library's frames (TCP) or
// raw datagrams (UDP) on loopback.
//
//   echo_load --protocol tcp|udp --port N [--connections N] [--size BYTES]
//             [--seconds S] [--warmup S] [--threads N]
// Prints one line: requests/s, p50 and p99 in microseconds, and counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

constexpr int kMaxConnections = 8192;
constexpr size_t kMaxSize = 16 * 1024 * 1024;
// A datagram without an answer this long is counted lost and sent again.
constexpr auto kDatagramPatience = std::chrono::milliseconds(200);

// ReadPlan overwrites these defaults with the same fallback values when an option is absent. Port
// 0 is outside the accepted range, so --port has to be given.
struct Plan {
    bool datagram = false;
    int port = 0;
    int connections = 1;
    size_t size = 64;
    double seconds = 3;
    double warmup = 0.5;
    int threads = 4;
};

// One connection and its single outstanding request. An fd of -1 marks a client that has been
// given up: main skips it when closing and resendLost passes over it.
struct Client {
    int fd = -1;
    std::string request;  // what was sent, the length field included for frames
    std::string reply;
    size_t sent = 0;
    Clock::time_point started;
    uint64_t sequence = 0;
    bool answered_once = false;
};

// Each worker thread fills its own Result and main adds them up after the join, so no field needs
// a lock. Requests, latencies and losses count only while measuring, but mismatches, failures and
// answered clients cover the warm-up too.
struct Result {
    std::vector<uint32_t> latencies_ns;
    uint64_t requests = 0;
    uint64_t mismatches = 0;
    uint64_t lost = 0;
    uint64_t failed = 0;
    int answered_clients = 0;
};

// Differs per client and per request: a stale or misrouted reply shows.
void FillRequest(Client& c, const Plan& plan, int index) {
    // The length field is in host byte order and counts its own four bytes: with size 64 a frame
    // is 68 bytes long and starts with the value 68. A datagram has no header because its boundary
    // already marks its end.
    const size_t header = plan.datagram ? 0 : 4;
    c.request.resize(header + plan.size);
    if (!plan.datagram) {
        const uint32_t length = static_cast<uint32_t>(c.request.size());
        std::memcpy(&c.request[0], &length, 4);
    }
    // The client index sits in the upper half and the sequence is spread by an odd multiplier, so
    // two requests of one client start from different states.
    uint64_t state = (static_cast<uint64_t>(index) << 32) ^ (c.sequence * 0x9E3779B97F4A7C15ULL);
    // Each step of the generator yields eight bytes, and the last copy is cut to what remains. For
    // a frame with size 10, i = 4 copies 8 bytes and i = 12 copies the last 2.
    for (size_t i = header; i < c.request.size(); i += 8) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const size_t n = std::min<size_t>(8, c.request.size() - i);
        std::memcpy(&c.request[i], &state, n);
    }
    c.sent = 0;
    c.reply.clear();
}

// Returns a connected descriptor that the caller must close, or -1. For UDP, connect merely fixes
// the peer, so it can succeed with no server running; the socket then accepts datagrams from that
// peer alone.
int ConnectTo(const Plan& plan) {
    const int fd = ::socket(AF_INET, plan.datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(plan.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    if (!plan.datagram) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// False means the connection is broken. True means no error, not that everything went out: on
// EAGAIN the sent offset keeps the place for the next call. MSG_NOSIGNAL makes a closed peer an
// error return instead of a SIGPIPE that would end the process.
bool SendRequest(Client& c) {
    while (c.sent < c.request.size()) {
        const ssize_t n = ::send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// Drives one share of the clients from one thread. It owns only the epoll descriptor; the plan,
// clients and phase are references, so main must keep them alive until the thread is joined.
class Worker {
public:
    Worker(const Plan& plan, std::vector<Client>& clients, int first_index, const std::atomic<int>& phase)
        : plan_(plan),
          clients_(clients),
          first_index_(first_index),
          phase_(phase),
          epoll_fd_(::epoll_create1(0)) {}
    ~Worker() { ::close(epoll_fd_); }

    void Run(Result& result) {
        for (size_t i = 0; i < clients_.size(); ++i) {
            epoll_event event{};
            // Stream sockets are edge-triggered: readiness is reported once per change, so receive
            // has to read until EAGAIN or a reply could sit unnoticed. Datagram sockets are
            // level-triggered and need no write events.
            event.events = plan_.datagram ? EPOLLIN : EPOLLIN | EPOLLOUT | EPOLLET;
            event.data.u64 = i;
            ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, clients_[i].fd, &event);
            start(i);
        }
        // One slot per client lets a single wait report them all.
        std::vector<epoll_event> events(std::max<size_t>(64, clients_.size()));
        while (phase_.load(std::memory_order_relaxed) < 2) {
            // The 20 ms limit bounds how long a quiet worker takes to notice phase 2, and it keeps
            // resendLost running when no replies arrive.
            const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 20);
            for (int e = 0; e < n; ++e) {
                const size_t i = events[e].data.u64;
                Client& c = clients_[i];
                if (c.fd < 0) continue;
                if ((events[e].events & EPOLLOUT) != 0 && !SendRequest(c)) fail(i, result);
                if ((events[e].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) receive(i, result);
            }
            if (plan_.datagram) resendLost(result);
        }
        for (const Client& c : clients_) result.answered_clients += c.answered_once ? 1 : 0;
    }

private:
    void start(size_t i) {
        Client& c = clients_[i];
        // The sequence must advance before the request is filled, otherwise a resent datagram
        // would carry the same bytes as the lost one and a late reply could not be told apart.
        ++c.sequence;
        FillRequest(c, plan_, first_index_ + static_cast<int>(i));
        // The clock starts before the send, so the latency includes the time spent in send itself.
        c.started = Clock::now();
        SendRequest(c);
    }

    // Retires this client for the rest of the run while the others carry on; there is no
    // reconnect.
    void fail(size_t i, Result& result) {
        ++result.failed;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, clients_[i].fd, nullptr);
        ::close(clients_[i].fd);
        clients_[i].fd = -1;
    }

    void receive(size_t i, Result& result) {
        Client& c = clients_[i];
        char chunk[65536];
        for (;;) {
            // The socket itself is in blocking mode, so MSG_DONTWAIT is what lets this loop end
            // with EAGAIN once everything has been read.
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                if (plan_.datagram) {
                    // One recv returns one whole datagram, so it replaces the reply. Stream bytes
                    // may arrive in pieces and are appended below until they reach the request's
                    // length.
                    c.reply.assign(chunk, static_cast<size_t>(n));
                    complete(i, result);
                    continue;
                }
                c.reply.append(chunk, static_cast<size_t>(n));
                // With one request in flight, bytes beyond its length cannot belong to a valid
                // echo.
                if (c.reply.size() > c.request.size()) return fail(i, result);
                if (c.reply.size() == c.request.size()) complete(i, result);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            if (plan_.datagram && n < 0) return;  // an ICMP error before the server was up
            return fail(i, result);
        }
    }

    void complete(size_t i, Result& result) {
        Client& c = clients_[i];
        if (c.reply != c.request) {
            // A datagram answer to a request given up on: not an error.
            if (plan_.datagram) return;
            ++result.mismatches;
            return fail(i, result);
        }
        c.answered_once = true;
        // What counts is when the reply arrives, not when the request left: one sent late in the
        // warm-up and answered in phase 1 is recorded with its full latency.
        if (phase_.load(std::memory_order_relaxed) == 1) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - c.started).count();
            // 32 bits hold about 4.29 seconds in nanoseconds; a longer wait is recorded as that
            // maximum instead of wrapping to a small number.
            result.latencies_ns.push_back(static_cast<uint32_t>(std::min<int64_t>(ns, UINT32_MAX)));
            ++result.requests;
        }
        start(i);
    }

    // Runs after every wait, so a lost datagram is noticed soon after its 200 ms are over. start
    // sends a request with a new sequence; if the old reply still turns up, complete finds it
    // different and ignores it.
    void resendLost(Result& result) {
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < clients_.size(); ++i) {
            if (clients_[i].fd < 0 || now - clients_[i].started < kDatagramPatience) continue;
            if (phase_.load(std::memory_order_relaxed) == 1) ++result.lost;
            start(i);
        }
    }

    const Plan& plan_;
    std::vector<Client>& clients_;
    int first_index_;
    const std::atomic<int>& phase_;
    int epoll_fd_;
};

// The first match wins, and a name in last place has no value and is ignored. Text that is not a
// number reads as 0, which the port check, for one, then rejects.
double Option(int argc, char** argv, const char* name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
    return fallback;
}

bool ReadPlan(int argc, char** argv, Plan& plan) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--protocol") == 0) plan.datagram = std::strcmp(argv[i + 1], "udp") == 0;
    plan.port = static_cast<int>(Option(argc, argv, "--port", 0));
    plan.connections = static_cast<int>(Option(argc, argv, "--connections", 1));
    plan.size = static_cast<size_t>(Option(argc, argv, "--size", 64));
    plan.seconds = Option(argc, argv, "--seconds", 3);
    plan.warmup = Option(argc, argv, "--warmup", 0.5);
    plan.threads = static_cast<int>(Option(argc, argv, "--threads", 4));
    return plan.port > 0 && plan.port < 65536 && plan.connections >= 1 &&
           plan.connections <= kMaxConnections && plan.size <= kMaxSize &&
           (!plan.datagram || plan.size <= 8192) && plan.seconds > 0 && plan.seconds <= 600 &&
           plan.warmup >= 0 && plan.warmup <= 60 && plan.threads >= 1 && plan.threads <= 64;
}

// Expects ascending order and picks an existing sample without interpolating, the index rounded
// down. With 1000 samples, 0.5 gives 499.5 and so index 499, and 0.99 gives 989.01 and so index
// 989.
uint32_t Quantile(std::vector<uint32_t>& sorted, double q) {
    if (sorted.empty()) return 0;
    const size_t at = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
    Plan plan;
    if (!ReadPlan(argc, argv, plan)) {
        std::fprintf(stderr,
                     "usage: echo_load --protocol tcp|udp --port N [--connections 1..%d] [--size BYTES] "
                     "[--seconds S] [--warmup S] [--threads 1..64]\n",
                     kMaxConnections);
        return 2;
    }
    // No more threads than connections, so that every worker has at least one client.
    const int threads = std::min(plan.threads, plan.connections);
    // Connections are dealt out in turn: 10 over 4 threads gives shares of 3, 3, 2 and 2. All are
    // connected before a worker starts, and the vectors do not grow afterwards, so the workers'
    // references stay valid.
    std::vector<std::vector<Client>> shares(static_cast<size_t>(threads));
    for (int i = 0; i < plan.connections; ++i) {
        Client c;
        c.fd = ConnectTo(plan);
        if (c.fd < 0) {
            std::fprintf(stderr, "echo_load: connection %d failed: %s\n", i, std::strerror(errno));
            return 1;
        }
        shares[static_cast<size_t>(i % threads)].push_back(std::move(c));
    }

    // 0: warming up (replies not counted), 1: measuring, 2: done.
    std::atomic<int> phase{0};
    std::vector<Result> results(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    int first_index = 0;
    for (int t = 0; t < threads; ++t) {
        // The loop changes t and first_index while earlier threads run, so both are captured by
        // value. For shares of 3, 3, 2 and 2 the first indices are 0, 3, 6 and 8, which gives each
        // client its own index for FillRequest.
        workers.emplace_back([&, t, first_index] {
            Worker worker(plan, shares[static_cast<size_t>(t)], first_index, phase);
            worker.Run(results[static_cast<size_t>(t)]);
        });
        first_index += static_cast<int>(shares[static_cast<size_t>(t)].size());
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(plan.warmup));
    phase = 1;
    const Clock::time_point begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(plan.seconds));
    phase = 2;
    // The rate is divided by the measured time because a sleep may last longer than asked. It is
    // taken before the joins, so the workers' wind-down does not lower the result.
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    for (std::thread& w : workers) w.join();
    for (auto& share : shares)
        for (Client& c : share)
            if (c.fd >= 0) ::close(c.fd);

    // Quantiles of separate workers cannot be combined, so the samples themselves are merged and
    // sorted.
    Result total;
    for (Result& r : results) {
        total.latencies_ns.insert(total.latencies_ns.end(), r.latencies_ns.begin(), r.latencies_ns.end());
        total.requests += r.requests;
        total.mismatches += r.mismatches;
        total.lost += r.lost;
        total.failed += r.failed;
        total.answered_clients += r.answered_clients;
    }
    std::sort(total.latencies_ns.begin(), total.latencies_ns.end());
    std::printf(
        "requests_per_second %.0f p50_us %.1f p99_us %.1f requests %llu served_connections %d of %d "
        "mismatches %llu lost %llu failed %llu\n",
        static_cast<double>(total.requests) / elapsed, Quantile(total.latencies_ns, 0.5) / 1e3,
        Quantile(total.latencies_ns, 0.99) / 1e3, static_cast<unsigned long long>(total.requests),
        total.answered_clients, plan.connections, static_cast<unsigned long long>(total.mismatches),
        static_cast<unsigned long long>(total.lost), static_cast<unsigned long long>(total.failed));
    // Lost datagrams alone do not fail the run, but a client that never got a correct reply does.
    return total.mismatches == 0 && total.failed == 0 && total.answered_clients == plan.connections ? 0 : 1;
}
