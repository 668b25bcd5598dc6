// The sockets layer's select against a direct poll of the same descriptors,
// over 64 connected loopback sockets: none ready, and 8 of 64 ready. The
// layer's cost per call should stay within 1.5 times the direct call, and
// it must allocate nothing (the "allocations" counter, per call).
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "WinSock.h"
#include "WinSockTesting.h"

namespace {

std::atomic<long> allocations{0};

constexpr int kSockets = 64;
constexpr int kReady = 8;

// 64 connected TCP pairs; the first `ready` server ends have a byte waiting.
class Connections {
public:
    explicit Connections(int ready) {
        WSADATA data;
        WSAStartup(0x0101, &data);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, kSockets);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        for (int i = 0; i < kSockets; ++i) {
            clients_[i] = socket(AF_INET, SOCK_STREAM, 0);
            connect(clients_[i], reinterpret_cast<sockaddr*>(&address), sizeof address);
            servers_[i] = accept(listener_, nullptr, nullptr);
            if (i < ready) send(clients_[i], "x", 1, 0);
            entries_[i] = pollfd{WinSock::Testing::DescriptorOf(servers_[i]), POLLIN, 0};
        }
        set_.fd_count = 0;
        for (SOCKET s : servers_) FD_SET(s, &set_);
        ok_ = listener_ != INVALID_SOCKET;
        for (const pollfd& entry : entries_) ok_ = ok_ && entry.fd >= 0;
    }
    ~Connections() {
        for (int i = 0; i < kSockets; ++i) {
            closesocket(clients_[i]);
            closesocket(servers_[i]);
        }
        closesocket(listener_);
        WSACleanup();
    }
    bool ok() const { return ok_; }
    const WinSock::fd_set& set() const { return set_; }
    pollfd* entries() { return entries_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET clients_[kSockets] = {};
    SOCKET servers_[kSockets] = {};
    pollfd entries_[kSockets] = {};
    WinSock::fd_set set_{};
    bool ok_ = false;
};

void LayerSelect(benchmark::State& state) {
    Connections connections(static_cast<int>(state.range(0)));
    if (!connections.ok()) {
        state.SkipWithError("could not set up 64 loopback connections");
        return;
    }
    const WinSock::timeval zero{0, 0};
    const long before = allocations.load();
    for (auto _ : state) {
        WinSock::fd_set working = connections.set();
        benchmark::DoNotOptimize(WinSock::select(0, &working, nullptr, nullptr, &zero));
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                       benchmark::Counter::kAvgIterations);
}

void DirectPoll(benchmark::State& state) {
    Connections connections(static_cast<int>(state.range(0)));
    if (!connections.ok()) {
        state.SkipWithError("could not set up 64 loopback connections");
        return;
    }
    const long before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(::poll(connections.entries(), kSockets, 0));
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                       benchmark::Counter::kAvgIterations);
}

BENCHMARK(LayerSelect)->Arg(0)->Arg(kReady)->ArgName("ready");
BENCHMARK(DirectPoll)->Arg(0)->Arg(kReady)->ArgName("ready");

}  // namespace

// Counts every allocation of the process, so that the layer's select shows it makes none.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replaced pair is malloc/free underneath; GCC cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

BENCHMARK_MAIN();
