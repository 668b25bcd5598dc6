// Benchmarks of the transport: frame and collection round trips over loopback TCP, and the serializer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "BinaryCollectionMessage.h"
#include "LoopbackTcp.h"
#include "NetInitializer.h"
#include "StrongPtr.h"
#include "WinSock.h"
#include "ZELNetConnection.h"
#include "ZELNetProtocol.h"

namespace {

using ConnectionPtr = KorBase::StrongPtr<ZELNetConnection>;

// R7NET_BENCH_RCVBUF / R7NET_BENCH_SNDBUF replace the connection's own
// 4096-byte socket buffers, to compare the effect of the buffer sizes.
void WidenBuffers(SOCKET s) {
    // A variable that is not set leaves that buffer as the connection configured it.
    for (const auto& option :
         {std::make_pair("R7NET_BENCH_RCVBUF", SO_RCVBUF), std::make_pair("R7NET_BENCH_SNDBUF", SO_SNDBUF)}) {
        if (const char* text = std::getenv(option.first)) {
            const int size = std::atoi(text);
            setsockopt(s, SOL_SOCKET, option.second, reinterpret_cast<const char*>(&size), sizeof size);
        }
    }
}

// Two connections over one loopback TCP connection, and a thread on the far
// side that echoes every message back as it came.
class EchoPair {
public:
    // Builds both ends before starting the echo thread, which uses the far connection at once. The
    // flag selects the loop the thread runs, so it must match the kind of message the benchmark
    // sends.
    explicit EchoPair(bool collections) {
        WSADATA data{};
        WSAStartup(0x0101, &data);
        r7bench::LoopbackTcp tcp;
        r7bench::MakeLoopbackTcp(tcp);
        // The near end is the connecting socket and is given the listener's address as its peer.
        // The far end is the accepted socket and is given the connecting side's address.
        near_ = ConnectionPtr(new ZELNetConnection(
            tcp.connecting, reinterpret_cast<const sockaddr*>(&tcp.listener_address), ZEL_PROTOCOL_TCP));
        far_ = ConnectionPtr(new ZELNetConnection(
            tcp.accepted, reinterpret_cast<const sockaddr*>(&tcp.connecting_address), ZEL_PROTOCOL_TCP));
        // This comes after both constructors, because the connections set their own buffer sizes
        // and would otherwise overwrite these.
        WidenBuffers(tcp.connecting);
        WidenBuffers(tcp.accepted);
        echo_ = std::thread(collections ? &EchoPair::EchoCollections : &EchoPair::EchoFrames, this);
    }
    // Closing the near end makes the far end's blocked Read fail, which is the echo thread's way
    // out of its loop. Only after the join may the connections be released, since the thread still
    // uses the far one until then. WSACleanup comes last, once no socket is in use.
    ~EchoPair() {
        near_->Close();
        echo_.join();
        near_.reset();
        far_.reset();
        WSACleanup();
    }
    ZELNetConnection& Near() { return *near_; }

private:
    // Read hands over a newly allocated buffer for each frame. It is released before the write
    // result is checked, so a failed write does not leak it.
    void EchoFrames() {
        for (;;) {
            char* buffer = nullptr;
            unsigned int size = 0;
            if (far_->Read(&buffer, 0, &size) != 0) return;
            unsigned int written = 0;
            const int result = far_->Write(buffer, size, &written);
            ::operator delete(buffer);
            if (result != 0) return;
        }
    }
    // The holders are declared inside the loop, so each message starts with empty ones and is
    // released before the next is read. Whatever Read filled in is passed straight back to Write.
    void EchoCollections() {
        for (;;) {
            KorDataType::BinaryPtr binary;
            KorDataType::BinaryCollectionPtr collection;
            unsigned int kind = 0;
            if (far_->Read(binary, collection, kind) != 0) return;
            if (far_->Write(binary.get(), collection.get()) != 0) return;
        }
    }

    ConnectionPtr near_;
    ConnectionPtr far_;
    std::thread echo_;
};

// Builds a frame whose first four bytes hold its total length, lowest byte first, counting those
// four bytes themselves. For 4096 (0x1000) they are 00 10 00 00, followed by 4092 filler bytes.
// The size must therefore be at least 4.
std::string MakeFrame(size_t size) {
    std::string frame(size, 'f');
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return frame;
}

// Every block gets the same contents and size; with zero blocks the collection stays empty.
KorDataType::BinaryCollectionPtr MakeCollection(int blocks, unsigned int block_size) {
    KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
    const std::string payload(block_size, 'c');
    for (int i = 0; i < blocks; ++i)
        collection->Add(KorDataType::CreateBinary(payload.data(), block_size, nullptr));
    return collection;
}

// Each iteration sends one frame and waits for its echo, so only one frame is in flight at a time
// and the result reflects latency as well as copying.
void BM_FrameRoundTrip(benchmark::State& state) {
    NetInitializer net;
    EchoPair pair(false);
    const std::string frame = MakeFrame(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        unsigned int written = 0;
        if (pair.Near().Write(frame.data(), static_cast<unsigned int>(frame.size()), &written) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        char* buffer = nullptr;
        unsigned int size = 0;
        if (pair.Near().Read(&buffer, 0, &size) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        ::operator delete(buffer);
    }
    // Each frame crosses the connection twice, so an iteration with 4096 bytes counts as 8192.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
// Real time is measured because the echo thread does half the work, and this thread's CPU time
// would leave out the waiting.
BENCHMARK(BM_FrameRoundTrip)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->UseRealTime();

// The collection is built once, outside the timing, and sent again on every iteration. The
// received copy is local to the loop, so releasing it is timed too.
void BM_CollectionRoundTrip(benchmark::State& state) {
    NetInitializer net;
    EchoPair pair(true);
    const unsigned int block_size = static_cast<unsigned int>(state.range(0));
    KorDataType::BinaryCollectionPtr collection = MakeCollection(16, block_size);
    for (auto _ : state) {
        if (pair.Near().Write(collection.get()) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        KorDataType::BinaryPtr binary;
        KorDataType::BinaryCollectionPtr received;
        unsigned int kind = 0;
        if (pair.Near().Read(binary, received, kind) != 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
    // Only payload is counted, not the header or the length fields: 16 blocks of 1024 bytes, both
    // ways, make 32768 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 * block_size * 2);
}
BENCHMARK(BM_CollectionRoundTrip)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// Needs no connection, so it shows the serializer's share of a collection round trip. Allocating
// and freeing the output buffer is part of each iteration.
void BM_Serialize(benchmark::State& state) {
    const unsigned int block_size = static_cast<unsigned int>(state.range(0));
    KorDataType::BinaryCollectionPtr collection = MakeCollection(16, block_size);
    for (auto _ : state) {
        char* buffer = nullptr;
        unsigned int size = 0;
        SerializeBinaryCollectionIntoBuffer(nullptr, collection.get(), &buffer, &size);
        benchmark::DoNotOptimize(buffer);
        ::operator delete(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 * block_size);
}
BENCHMARK(BM_Serialize)->Arg(64)->Arg(1024)->Arg(16384);

// Serializes once before the loop, then parses that same buffer on every iteration. The buffer
// must outlive the loop and is freed after it, while the parsed objects are created and released
// within the timing.
void BM_Deserialize(benchmark::State& state) {
    const unsigned int block_size = static_cast<unsigned int>(state.range(0));
    KorDataType::BinaryCollectionPtr collection = MakeCollection(16, block_size);
    char* buffer = nullptr;
    unsigned int size = 0;
    SerializeBinaryCollectionIntoBuffer(nullptr, collection.get(), &buffer, &size);
    for (auto _ : state) {
        KorDataType::BinaryPtr binary;
        KorDataType::BinaryCollectionPtr received;
        unsigned int kind = 0;
        benchmark::DoNotOptimize(
            DeserializeBinaryCollectionFromBuffer(binary, received, buffer, static_cast<int>(size), kind));
    }
    ::operator delete(buffer);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 * block_size);
}
BENCHMARK(BM_Deserialize)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
