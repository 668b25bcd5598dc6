// Memory a receiving connection holds for what a peer sends: resident set
// before, at its peak during, while the result is held, and after it is let
// go (plainly and after malloc_trim), for hostile and large messages over
// loopback TCP. The peer is a child process, so only the receiver's memory
// is counted. Each case runs once; the figures are counters in megabytes
// (and bytes held per byte sent).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BinaryCollectionMessage.h"
#include "LoopbackTcp.h"
#include "NetInitializer.h"
#include "StrongPtr.h"
#include "WinSock.h"
#include "ZELNetConnection.h"
#include "ZELNetProtocol.h"

namespace {

using ConnectionPtr = KorBase::StrongPtr<ZELNetConnection>;

long ResidentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The highest resident set seen while it runs, sampled every millisecond.
class PeakSampler {
public:
    PeakSampler()
        : peak_(ResidentBytes()), thread_([this] {
              while (!stop_.load()) {
                  const long now = ResidentBytes();
                  if (now > peak_.load()) peak_.store(now);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~PeakSampler() { Stop(); }
    long Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return peak_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_;
    std::thread thread_;
};

std::string Le32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string Header(int32_t blocks) {
    const CollectionHeader header = CollectionMessage::MakeHeader(blocks);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

bool SendAll(SOCKET s, const char* data, size_t size) {
    while (size != 0) {
        const int n = send(s, data, static_cast<int>(size < (1u << 30) ? size : (1u << 30)), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A library connection on one end of a loopback TCP connection, a raw peer on the other.
struct Link {
    ConnectionPtr connection;
    SOCKET peer = INVALID_SOCKET;
    Link() {
        r7bench::LoopbackTcp tcp;
        if (!r7bench::MakeLoopbackTcp(tcp)) return;
        peer = tcp.connecting;
        connection = ConnectionPtr(new ZELNetConnection(
            tcp.accepted, reinterpret_cast<const sockaddr*>(&tcp.connecting_address), ZEL_PROTOCOL_TCP));
        // The connection's own 4096-byte buffers would make a gigabyte crawl;
        // memory, not throughput, is measured here.
        const int wide = 4 << 20;
        setsockopt(tcp.accepted, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&wide), sizeof wide);
        setsockopt(peer, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&wide), sizeof wide);
    }
    ~Link() {
        if (peer != INVALID_SOCKET) closesocket(peer);
    }
};

// One message read while `send` plays the peer in a child process (which
// closes when done); the counters say what the reading side held.
template <typename Peer>
void MeasureRead(benchmark::State& state, Peer send) {
    NetInitializer net;
    WSADATA data{};
    WSAStartup(0x0101, &data);
    for (auto _ : state) {
        malloc_trim(0);
        const long before = ResidentBytes();
        size_t sent_bytes = 0;
        int result = 0;
        long held = 0;
        long peak = 0;
        {
            Link link;
            if (!link.connection) {
                state.SkipWithError("no loopback connection");
                break;
            }
            int report[2];
            if (pipe(report) != 0) {
                state.SkipWithError("no pipe");
                break;
            }
            const pid_t child = fork();
            if (child == 0) {
                closesocket(link.connection->getNetHandle());
                const size_t sent = send(link.peer);
                shutdown(link.peer, SD_SEND);
                if (write(report[1], &sent, sizeof sent) != static_cast<ssize_t>(sizeof sent)) _exit(1);
                _exit(0);
            }
            close(report[1]);
            closesocket(link.peer);
            link.peer = INVALID_SOCKET;
            PeakSampler sampler;
            KorDataType::BinaryPtr binary;
            KorDataType::BinaryCollectionPtr collection;
            unsigned int kind = 0;
            result = link.connection->Read(binary, collection, kind);
            link.connection->Close();
            if (read(report[0], &sent_bytes, sizeof sent_bytes) != static_cast<ssize_t>(sizeof sent_bytes))
                sent_bytes = 0;
            close(report[0]);
            waitpid(child, nullptr, 0);
            held = ResidentBytes();
            peak = sampler.Stop();
        }
        const long after = ResidentBytes();
        malloc_trim(0);
        const long trimmed = ResidentBytes();
        constexpr double kMB = 1 << 20;
        const double sent = static_cast<double>(sent_bytes);
        state.counters["sent_MB"] = sent / kMB;
        state.counters["peak_MB"] = static_cast<double>(peak - before) / kMB;
        state.counters["held_MB"] = static_cast<double>(held - before) / kMB;
        state.counters["held_per_byte_sent"] = sent > 0 ? static_cast<double>(held - before) / sent : 0;
        state.counters["after_MB"] = static_cast<double>(after - before) / kMB;
        state.counters["after_trim_MB"] = static_cast<double>(trimmed - before) / kMB;
        state.counters["read_failed"] = result != 0 ? 1 : 0;
    }
    WSACleanup();
}

constexpr size_t k100MB = 100u << 20;
// The largest payload a block may carry (its length field counts itself).
constexpr size_t kLargestBlock = k100MB - 4;

// Twelve blocks of (nearly) 100 MB in one collection message: the reader
// stops at the limit.
void BM_CollectionOf12Blocks100MB(benchmark::State& state) {
    MeasureRead(state, [](SOCKET peer) {
        std::vector<char> payload(kLargestBlock, 'p');
        size_t sent = 0;
        std::string header = Header(12);
        if (!SendAll(peer, header.data(), header.size())) return sent;
        sent += header.size();
        for (int i = 0; i < 12; ++i) {
            const std::string length = Le32(static_cast<uint32_t>(payload.size() + 4));
            if (!SendAll(peer, length.data(), 4) || !SendAll(peer, payload.data(), payload.size())) break;
            sent += 4 + payload.size();
        }
        return sent;
    });
}

// A header announcing INT_MAX blocks, then about 7.9 MB of blocks of the given payload size.
void BM_ManySmallBlocks(benchmark::State& state) {
    const size_t payload = static_cast<size_t>(state.range(0));
    MeasureRead(state, [payload](SOCKET peer) {
        std::string run;
        const std::string block = Le32(static_cast<uint32_t>(payload + 4)) + std::string(payload, 'b');
        while (run.size() < 7900000) run += block;
        const std::string header = Header(INT_MAX);
        if (!SendAll(peer, header.data(), header.size()) || !SendAll(peer, run.data(), run.size()))
            return size_t{0};
        return header.size() + run.size();
    });
}

// One ordinary frame of 100 MB, read as a message: held once, not twice.
void BM_OrdinaryFrame100MB(benchmark::State& state) {
    MeasureRead(state, [](SOCKET peer) {
        std::vector<char> frame(k100MB, 'f');
        const std::string length = Le32(static_cast<uint32_t>(frame.size()));
        std::copy(length.begin(), length.end(), frame.begin());
        return SendAll(peer, frame.data(), frame.size()) ? frame.size() : size_t{0};
    });
}

// A frame announcing 100 MB of which only 1 MB arrives before the peer leaves.
void BM_AnnouncedFrame100MBSending1MB(benchmark::State& state) {
    MeasureRead(state, [](SOCKET peer) {
        std::string start = Le32(static_cast<uint32_t>(k100MB)) + std::string(1u << 20, 's');
        return SendAll(peer, start.data(), start.size()) ? start.size() : size_t{0};
    });
}

}  // namespace

BENCHMARK(BM_CollectionOf12Blocks100MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManySmallBlocks)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryFrame100MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnouncedFrame100MBSending1MB)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
