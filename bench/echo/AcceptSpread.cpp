// How the library's server takes in bursts of connections: how they spread
// over the network threads and how long each client waits for its first
// answer. Runs the server in this process (an echo host) and its clients on
// plain Linux sockets, on loopback.
//
//   accept_spread
// Runs three patterns and prints one line for each:
//   64 clients at once to 4 threads, 1,000 clients one after another to
//   16 threads (each stays connected), 200 clients at once to 4 threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <r7net/NetInitializer.h>
#include <r7net/ZELChannel.h>
#include <r7net/ZELNetProtocol.h>
#include <r7net/ZELNetServer.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers each frame with itself.
class Echo : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel* iChannel) override {
        char* buffer = nullptr;
        unsigned int size = 0;
        if (iChannel->Read(&buffer, 0, &size) != 0) return 1;
        unsigned int written = 0;
        const int status = iChannel->Write(buffer, size, &written);
        ::operator delete(buffer);
        return status == 0 ? 0 : 1;
    }
};

// Connects, sends one frame and reads it back; the socket stays open.
// Returns the descriptor, or -1; oWait is the time to the answer.
int ConnectAndEcho(int port, double& oWait) {
    const Clock::time_point start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval patience{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char frame[8] = {8, 0, 0, 0, 'p', 'i', 'n', 'g'};
    char reply[8] = {};
    size_t got = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame)) {
        while (got < sizeof reply) {
            const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    oWait = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (got != sizeof reply || std::memcmp(frame, reply, sizeof reply) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Outcome {
    std::vector<double> waits_ms;
    std::vector<int> descriptors;
    int failed = 0;
    double total_ms = 0;
};

void RunSimultaneous(int port, int clients, Outcome& outcome) {
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    outcome.waits_ms.assign(static_cast<size_t>(clients), 0);
    outcome.descriptors.assign(static_cast<size_t>(clients), -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            outcome.descriptors[static_cast<size_t>(i)] =
                ConnectAndEcho(port, outcome.waits_ms[static_cast<size_t>(i)]);
        });
    // Every client thread exists before any connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Clock::time_point start = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& t : threads) t.join();
    outcome.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void RunSequential(int port, int clients, Outcome& outcome) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        double wait = 0;
        outcome.descriptors.push_back(ConnectAndEcho(port, wait));
        outcome.waits_ms.push_back(wait);
    }
    outcome.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<int> ConnectionsPerThread(ZELNetServer& server) {
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    server.GetThreadInfos(count, infos);
    std::vector<int> per_thread;
    for (int i = 0; i < count; ++i) {
        int32_t state = 0, connections = 0, index = 0, socket = 0, total = 0;
        infos[i].GetNetThreadInfo(state, connections, index, socket, total);
        per_thread.push_back(connections);
    }
    if (infos != nullptr) ZELNetFreeThreadInfos(infos);
    return per_thread;
}

bool Measure(const char* name, int threads, int clients, bool simultaneous) {
    Echo echo;
    const int port = r7common::FindFreePort(false);
    std::unique_ptr<ZELNetServer> server(ZELNetCreateServer(&echo, ZEL_PROTOCOL_TCP, port, threads, nullptr));
    if (!server || server->start() != 0) {
        std::fprintf(stderr, "accept_spread: no server on port %d\n", port);
        return false;
    }
    // The threads start before the clients come, as in a server that runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Outcome outcome;
    if (simultaneous)
        RunSimultaneous(port, clients, outcome);
    else
        RunSequential(port, clients, outcome);
    for (int fd : outcome.descriptors) outcome.failed += fd < 0 ? 1 : 0;

    const std::vector<int> per_thread = ConnectionsPerThread(*server);
    int most = 0, total = 0;
    std::string counts;
    for (int c : per_thread) {
        most = std::max(most, c);
        total += c;
        counts += (counts.empty() ? "" : " ") + std::to_string(c);
    }
    const double mean =
        per_thread.empty() ? 0 : static_cast<double>(total) / static_cast<double>(per_thread.size());
    std::vector<double> waits = outcome.waits_ms;
    std::sort(waits.begin(), waits.end());
    std::printf(
        "%s: %d clients, %d threads: all in %.1f ms; first answer p50 %.2f ms, max %.2f ms; failed %d; "
        "connections per thread %s (max/mean %.2f)\n",
        name, clients, threads, outcome.total_ms, waits.empty() ? 0 : waits[waits.size() / 2],
        waits.empty() ? 0 : waits.back(), outcome.failed, counts.c_str(), mean > 0 ? most / mean : 0);
    for (int fd : outcome.descriptors)
        if (fd >= 0) ::close(fd);
    server->stop();
    return outcome.failed == 0;
}

}  // namespace

int main() {
    // 1,000 clients and their server sides need more than the usual 1,024.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    NetInitializer library;
    bool ok = Measure("simultaneous", 4, 64, true);
    ok = Measure("sequential", 16, 1000, false) && ok;
    ok = Measure("simultaneous", 4, 200, true) && ok;
    return ok ? 0 : 1;
}
