// The reference for the server benchmarks: a plain epoll echo server.
//
// Fair by construction: non-blocking sockets with TCP_NODELAY, one epoll
// loop per thread (each with its own SO_REUSEPORT listener, so the kernel
// spreads connections), the frames of the library's wire format echoed as
// they came, datagrams echoed by one thread. It does no more than an echo
// needs, and no less: every frame is read whole before it is answered.
//
//   epoll_echo_server --protocol tcp|udp [--port N] [--threads N]
// Prints "listening on port N" and runs until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// This is 100 MiB, the length field included.
constexpr uint32_t kFrameLimit = 104857600;
constexpr int kEventsPerWait = 256;
constexpr size_t kReadChunk = 65536;

// The signal handler does nothing but set this flag. The loops poll it between waits, so each wait
// needs a time limit.
volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

// Returns a bound socket, or -1. Port 0 lets the kernel choose. SO_REUSEPORT has to be set before
// bind on every socket that shares the port. Only the stream listener is non-blocking, because
// acceptAll calls accept until it fails; the datagram socket blocks in RunDatagrams.
int listener(int type, int port) {
    const int fd = ::socket(AF_INET, type == SOCK_STREAM ? type | SOCK_NONBLOCK : type, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// One connection: bytes read but not yet answered, and answers not yet sent.
struct Connection {
    std::string in;
    std::string out;
    // Bytes of out before this offset are already sent; flush resets both once everything is gone.
    size_t out_sent = 0;
};

// Everything here belongs to one thread, so there are no locks. The loop takes over the listening
// descriptor and closes it, with all its connections, when destroyed.
class StreamLoop {
public:
    explicit StreamLoop(int listen_fd) : listen_fd_(listen_fd), epoll_fd_(::epoll_create1(0)) {
        watch(listen_fd_, EPOLLIN);
    }
    ~StreamLoop() {
        for (auto& entry : connections_) ::close(entry.first);
        ::close(epoll_fd_);
        ::close(listen_fd_);
    }

    void Run() {
        epoll_event events[kEventsPerWait];
        while (!g_stop) {
            // A signal may interrupt a different thread's wait, so each loop wakes at least every
            // 200 ms to look at g_stop.
            const int n = ::epoll_wait(epoll_fd_, events, kEventsPerWait, 200);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listen_fd_)
                    acceptAll();
                else
                    serve(fd, events[i].events);
            }
        }
    }

private:
    // Without EPOLLET the events are level-triggered: unread bytes or waiting connections are
    // reported again at the next wait. The early end of the read loop in serve relies on this.
    void watch(int fd, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    }
    void rewatch(int fd, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event);
    }

    void acceptAll() {
        for (;;) {
            // Accepted sockets do not inherit non-blocking mode from the listener on Linux, so it
            // is requested here. Without it, recv or send on one connection could stall the whole
            // loop.
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0) return;
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // Creates an empty entry. The kernel reuses descriptor numbers, and because drop
            // erases the old entry, a new connection does not inherit old bytes.
            connections_[fd];
            watch(fd, EPOLLIN);
        }
    }

    // Closing also takes the descriptor out of epoll. The erase destroys the Connection, so
    // callers holding a reference to it must return at once.
    void drop(int fd) {
        ::close(fd);
        connections_.erase(fd);
    }

    void serve(int fd, uint32_t events) {
        auto it = connections_.find(fd);
        if (it == connections_.end()) return;
        Connection& c = it->second;
        if ((events & EPOLLOUT) != 0 && !flush(fd, c)) return drop(fd);
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) return;
        char chunk[kReadChunk];
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                c.in.append(chunk, static_cast<size_t>(got));
                // A short read suggests the socket is empty, which saves a recv that would only
                // return EAGAIN.
                if (static_cast<size_t>(got) < sizeof chunk) break;
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got < 0 && errno == EINTR) continue;
            // Reached when the peer has closed (got is 0) or on a real error; replies still queued
            // are discarded.
            return drop(fd);
        }
        if (!answerWholeFrames(c)) return drop(fd);
        const bool pending_before = c.out_sent < c.out.size();
        if (!flush(fd, c)) return drop(fd);
        const bool pending = c.out_sent < c.out.size();
        // If a 100-byte reply goes out whole, pending turns from true to false and only EPOLLIN is
        // watched. If the kernel takes 40 bytes, EPOLLOUT is added to send the other 60 later.
        // With nothing queued both are false and the system call is saved.
        if (pending != pending_before || pending) rewatch(fd, pending ? EPOLLIN | EPOLLOUT : EPOLLIN);
    }

    // Moves every whole frame from in to out; false on a length out of range.
    static bool answerWholeFrames(Connection& c) {
        size_t used = 0;
        // With 98 bytes held and a first frame of 68, used becomes 68; if the next length exceeds
        // the remaining 30, the loop stops and those 30 stay for the next read. Rejecting lengths
        // under 4 also guarantees progress, since a length of 0 would never advance used.
        while (c.in.size() - used >= 4) {
            uint32_t length = 0;
            std::memcpy(&length, c.in.data() + used, 4);
            if (length < 4 || length > kFrameLimit) return false;
            if (c.in.size() - used < length) break;
            c.out.append(c.in, used, length);
            used += length;
        }
        // One erase after the loop moves the remainder once, not once per frame.
        c.in.erase(0, used);
        return true;
    }

    // True means either all sent or the socket is full; the caller compares out_sent with the size
    // to tell which. False means the connection is broken.
    static bool flush(int fd, Connection& c) {
        while (c.out_sent < c.out.size()) {
            const ssize_t sent =
                ::send(fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL);
            if (sent > 0) {
                c.out_sent += static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (sent < 0 && errno == EINTR) continue;
            return false;
        }
        c.out.clear();
        c.out_sent = 0;
        return true;
    }

    int listen_fd_;
    int epoll_fd_;
    std::unordered_map<int, Connection> connections_;
};

void RunDatagrams(int fd) {
    // Blocking with a time-out, so that a stop is seen.
    timeval wait{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[65536];
    while (!g_stop) {
        sockaddr_in peer{};
        // recvfrom overwrites the length with the size of the sender's address, so it is set anew
        // for each datagram.
        socklen_t length = sizeof peer;
        const ssize_t got =
            ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
        // A time-out or an interrupting signal also lands here, and the loop then checks g_stop
        // again.
        if (got < 0) continue;
        ::sendto(fd, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
    ::close(fd);
}

int argument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

bool DatagramRequested(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--protocol") == 0) return std::strcmp(argv[i + 1], "udp") == 0;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool datagram = DatagramRequested(argc, argv);
    int port = argument(argc, argv, "--port", 0);
    // Datagrams are served by one thread, whatever --threads says.
    const int threads = datagram ? 1 : argument(argc, argv, "--threads", 4);
    if (threads < 1 || threads > 256) {
        std::fprintf(stderr, "epoll_echo_server: --threads from 1 to 256\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnStop;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    std::vector<int> listeners;
    // All listeners are opened before any thread starts, so a failure ends the program before it
    // announces a port. Clients may connect from then on; they wait in the backlog until the loops
    // run.
    for (int t = 0; t < threads; ++t) {
        const int fd = listener(datagram ? SOCK_DGRAM : SOCK_STREAM, port);
        if (fd < 0) {
            std::fprintf(stderr, "epoll_echo_server: cannot listen on port %d: %s\n", port,
                         std::strerror(errno));
            return 1;
        }
        // The first listener's port is every other one's.
        if (port == 0) port = BoundPort(fd);
        listeners.push_back(fd);
    }
    std::printf("epoll_echo_server: listening on port %d with %d threads\n", port, threads);
    // Output to a pipe is buffered, so without the flush a script waiting for this line would not
    // see it while the server runs.
    std::fflush(stdout);

    if (datagram) {
        RunDatagrams(listeners[0]);
        return 0;
    }
    std::vector<std::thread> loops;
    for (int fd : listeners)
        loops.emplace_back([fd] {
            // Built inside its thread, so leaving the lambda closes this loop's descriptors before
            // the join returns.
            StreamLoop loop(fd);
            loop.Run();
        });
    for (std::thread& t : loops) t.join();
    return 0;
}
