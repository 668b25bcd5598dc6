// Request/response throughput of a server: every connection sends one frame, then all answers are read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FreePort.h"
#include "NetInitializer.h"
#include "StrongPtr.h"
#include "WinSock.h"
#include "ZELNetClient.h"
#include "ZELNetServer.h"

namespace {

using ClientPtr = KorBase::StrongPtr<ZELNetClient>;

// A host that answers each frame with itself.
class EchoDispatcher : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel* iChannel) override {
        char* buffer = nullptr;
        unsigned int size = 0;
        int status = iChannel->Read(&buffer, 0, &size);
        if (status != 0) return status;
        unsigned int written = 0;
        status = iChannel->Write(buffer, size, &written);
        ::operator delete(buffer);
        return status;
    }
};

std::string Frame(size_t payload) {
    std::string frame(4 + payload, 'x');
    const uint32_t length = static_cast<uint32_t>(frame.size());
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return frame;
}

// One thread serves at most 64 connections: beyond 4 threads' worth the
// rest would wait in the backlog, so larger runs get a thread per 64.
int ThreadsFor(int connections) { return std::max(4, (connections + 63) / 64); }

class ServerRun {
public:
    ServerRun(int connections, int threads) {
        WSADATA data{};
        WSAStartup(0x0101, &data);
        for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
            const int port = r7common::FindFreePort(false);
            server_.reset(ZELNetCreateServer(&dispatcher_, 1, port, threads, nullptr));
            if (server_->start() != 0) {
                server_.reset();
                continue;
            }
            port_ = port;
        }
        for (int i = 0; server_ && i < connections; ++i) {
            ClientPtr client(ZELNetCreateClient(u"127.0.0.1", 1, port_));
            if (client->connectServer(false) != 0) break;
            clients_.push_back(client);
        }
    }
    ~ServerRun() {
        clients_.clear();
        if (server_) server_->stop();
        server_.reset();
        WSACleanup();
    }
    bool Ready(int connections) const { return server_ && static_cast<int>(clients_.size()) == connections; }
    std::vector<ClientPtr>& Clients() { return clients_; }

private:
    EchoDispatcher dispatcher_;
    std::unique_ptr<ZELNetServer> server_;
    int port_ = 0;
    std::vector<ClientPtr> clients_;
};

void BM_RequestResponse(benchmark::State& state) {
    NetInitializer net;
    const int connections = static_cast<int>(state.range(0));
    // 0: the default rule; otherwise that many threads.
    const int threads = state.range(2) > 0 ? static_cast<int>(state.range(2)) : ThreadsFor(connections);
    ServerRun run(connections, threads);
    if (!run.Ready(connections)) {
        state.SkipWithError("the server or its clients could not be set up");
        return;
    }
    const std::string frame = Frame(static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        for (ClientPtr& client : run.Clients()) {
            unsigned int written = 0;
            if (client->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written) != 0) {
                state.SkipWithError("write failed");
                return;
            }
        }
        for (ClientPtr& client : run.Clients()) {
            char* reply = nullptr;
            unsigned int read = 0;
            if (client->Read(&reply, 0, &read) != 0) {
                state.SkipWithError("read failed");
                return;
            }
            ::operator delete(reply);
        }
    }
    state.SetItemsProcessed(state.iterations() * connections);
    state.SetBytesProcessed(state.iterations() * connections * static_cast<int64_t>(frame.size()) * 2);
    state.counters["threads"] = threads;
}

BENCHMARK(BM_RequestResponse)
    ->ArgNames({"connections", "payload", "threads"})
    ->Args({1, 64, 0})
    ->Args({64, 64, 0})
    ->Args({512, 64, 0})
    ->Args({64, 4096, 0})
    // A thread with connections tries for the accept token for 1 ms in every
    // pass while an idle thread holds it; with one thread nobody else does.
    ->Args({1, 64, 1})
    ->Args({64, 64, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
