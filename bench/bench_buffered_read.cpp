// Benchmarks of the host's reads on a buffered server connection: a frame and a collection message the input
// buffer has delimited already, read by the raw and the collection Read. Only the reads are timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "BinaryCollectionMessage.h"
#include "LoopbackTcp.h"
#include "MemoryBudget.h"
#include "NetInitializer.h"
#include "StrongPtr.h"
#include "WinSock.h"
#include "ZELNetConnection.h"
#include "ZELNetProtocol.h"

namespace {

using ConnectionPtr = KorBase::StrongPtr<ZELNetConnection>;

// Messages read between two refills of the input buffer.
constexpr int kBatch = 32;

// A buffered server connection over loopback TCP, and the raw peer socket
// that feeds it.
class BufferedLink {
public:
    // Winsock has to be started before the socket pair is made. The connecting end stays a raw
    // socket that only sends, while the accepted end is wrapped in the connection under test and
    // then switched to buffered input.
    BufferedLink() : budget_(std::make_shared<MemoryBudget>(MemoryBudget::kDefaultLimit)) {
        WSADATA data{};
        WSAStartup(0x0101, &data);
        r7bench::LoopbackTcp tcp;
        r7bench::MakeLoopbackTcp(tcp);
        peer_ = tcp.connecting;
        server_ = ConnectionPtr(new ZELNetConnection(
            tcp.accepted, reinterpret_cast<const sockaddr*>(&tcp.connecting_address), ZEL_PROTOCOL_TCP));
        server_->bufferThrough(budget_);
    }
    // The connection is released by hand because members are destroyed only after this body, which
    // would be after WSACleanup.
    ~BufferedLink() {
        closesocket(peer_);
        server_.reset();
        WSACleanup();
    }
    ZELNetConnection& Server() { return *server_; }
    // The peer sends iWire and the connection buffers all of it.
    bool Refill(const std::string& iWire) {
        bool sent = true;
        // Sending needs its own thread: a batch can exceed what the socket buffers hold (32 frames
        // of 65536 bytes are 2 MiB), so a blocking send here would wait for a receive that never
        // starts.
        std::thread sender([&] {
            for (size_t at = 0; sent && at < iWire.size();) {
                const int n = send(peer_, iWire.data() + at, static_cast<int>(iWire.size() - at), 0);
                if (n <= 0) sent = false;
                at += n > 0 ? static_cast<size_t>(n) : 0;
            }
        });
        // The count covers everything buffered, so the input buffer must be empty on entry. The
        // sender's flag is read only after the join.
        while (server_->bufferedBytes() < iWire.size())
            if (server_->receiveAvailable() == ZELNetConnection::Intake::PeerGone) break;
        sender.join();
        return sent && server_->bufferedBytes() == iWire.size();
    }

private:
    std::shared_ptr<MemoryBudget> budget_;
    SOCKET peer_ = INVALID_SOCKET;
    ConnectionPtr server_;
};

std::string Batch(const std::string& iMessage) {
    std::string wire;
    for (int i = 0; i < kBatch; ++i) wire += iMessage;
    return wire;
}

// The first four bytes hold the whole frame's size, themselves included, lowest byte first: 4096
// gives 00 10 00 00. iSize must be at least 4.
std::string Frame(size_t iSize) {
    std::string frame(iSize, 'f');
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((iSize >> (8 * i)) & 0xFF);
    return frame;
}

std::string Collection(int iBlocks, unsigned int iBlockSize) {
    KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
    const std::string payload(iBlockSize, 'c');
    for (int i = 0; i < iBlocks; ++i)
        collection->Add(KorDataType::CreateBinary(payload.data(), iBlockSize, nullptr));
    char* bytes = nullptr;
    unsigned int size = 0;
    // The serializer hands back a buffer that the caller owns, so it is copied into the string and
    // then freed.
    SerializeBinaryCollectionIntoBuffer(nullptr, collection.get(), &bytes, &size);
    std::string wire(bytes, size);
    ::operator delete(bytes);
    return wire;
}

// Runs iRead once an iteration, kBatch messages to a refill, timing the reads alone.
template <typename Read>
void TimeReads(benchmark::State& state, const std::string& iMessage, Read iRead) {
    NetInitializer net;
    BufferedLink link;
    const std::string wire = Batch(iMessage);
    int left = 0;
    for (auto _ : state) {
        // Starting at zero makes the first iteration refill, then iterations 32, 64 and so on,
        // each time with the previous batch fully read.
        if (left == 0) {
            if (!link.Refill(wire)) {
                state.SkipWithError("refill failed");
                break;
            }
            left = kBatch;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool read = iRead(link.Server());
        // Refills fall outside this interval, which is reported only because the benchmarks are
        // registered with UseManualTime.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!read) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("read failed");
            break;
        }
        --left;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(iMessage.size()));
}

void BM_BufferedFrameRead(benchmark::State& state) {
    TimeReads(state, Frame(static_cast<size_t>(state.range(0))), [](ZELNetConnection& server) {
        // A null buffer and size 0 leave the allocation to Read. Freeing the result happens inside
        // the timed interval.
        char* buffer = nullptr;
        unsigned int size = 0;
        if (server.Read(&buffer, 0, &size) != 0) return false;
        ::operator delete(buffer);
        return true;
    });
}
BENCHMARK(BM_BufferedFrameRead)->Arg(64)->Arg(4096)->Arg(65536)->UseManualTime();

void BM_BufferedCollectionRead(benchmark::State& state) {
    TimeReads(state, Collection(16, static_cast<unsigned int>(state.range(0))), [](ZELNetConnection& server) {
        KorDataType::BinaryPtr binary;
        KorDataType::BinaryCollectionPtr collection;
        unsigned int kind = 0;
        // Collection wrote 16 blocks, yet 15 are expected here; binary is a separate output and is
        // not checked. Both results are released within the timed interval.
        return server.Read(binary, collection, kind) == 0 && collection && collection->GetCount() == 15;
    });
}
BENCHMARK(BM_BufferedCollectionRead)->Arg(64)->Arg(1024)->Arg(16384)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
