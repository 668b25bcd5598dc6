#include "EchoDispatcher.h"

#include <r7net/Binary.h>
#include <r7net/BinaryCollection.h>

#include <new>
#include <string>

namespace r7tool {

namespace {

// Returned to have the dispatch loop close the connection.
constexpr int kCloseConnection = 1;

uintptr_t channelKey(ZELChannel& channel) { return reinterpret_cast<uintptr_t>(&channel); }

// A datagram sender's key: its address text and port, never converted.
uint64_t senderKey(ZELChannel& channel) {
    int port = 0;
    const std::u16string address = channel.getRemoteAddr(&port);
    return static_cast<uint64_t>(std::hash<std::u16string>()(address)) * 65537u + static_cast<uint64_t>(port);
}

}  // namespace

int EchoDispatcher::Dispatch(ZELChannel* iChannel) {
    if (iChannel == nullptr) return kCloseConnection;
    return datagram_ ? echoDatagram(*iChannel) : echoStream(*iChannel);
}

EchoTotals EchoDispatcher::Totals() const {
    EchoTotals totals;
    totals.connections = connections_.load();
    for (const Shard& shard : shards_) {
        totals.messages += shard.messages.load();
        totals.bytes += shard.bytes.load();
    }
    return totals;
}

int EchoDispatcher::echoStream(ZELChannel& channel) {
    if (timeout_ms_ > 0) {
        channel.SetTimeOut(timeout_ms_);
        channel.SetTimeOut(-timeout_ms_);
    }
    const uintptr_t key = channelKey(channel);
    noteConnection(key);
    KorDataType::BinaryPtr first;
    KorDataType::BinaryCollectionPtr rest;
    unsigned int kind = 0;
    if (channel.Read(first, rest, kind) != 0) {
        // The peer closed (or sent what cannot be read): this connection is done.
        noteConnectionEnded(key);
        return kCloseConnection;
    }
    int status = 0;
    uint64_t size = 0;
    if (kind == 1) {
        unsigned int written = 0;
        size = first->GetSize();
        status = channel.Write(first->GetData(), first->GetSize(), &written);
    } else {
        if (!rest) rest = KorDataType::CreateBinaryCollection();
        size = 152 + rest->GetTotalSize() + 4 * static_cast<uint64_t>(rest->GetCount());
        if (first) {
            size += first->GetSize() + 4;
            status = channel.Write(first.get(), rest.get());
        } else {
            status = channel.Write(rest.get());
        }
    }
    countEcho(key, size);
    if (status != 0) {
        noteConnectionEnded(key);
        return kCloseConnection;
    }
    return 0;
}

int EchoDispatcher::echoDatagram(ZELChannel& channel) {
    char* buffer = nullptr;
    unsigned int size = 0;
    if (channel.ReadNoHeader(&buffer, &size) != 0) return 0;
    const uint64_t sender = senderKey(channel);
    if (senders_.Note(sender)) ++connections_;
    unsigned int written = 0;
    channel.WriteNoHeader(buffer, size, &written);
    ::operator delete(buffer);
    countEcho(static_cast<uintptr_t>(sender), size);
    // The server's one datagram connection stays whatever this returns.
    return 0;
}

void EchoDispatcher::OnServerClose(ZELChannel* iChannel, int /*iReason*/) noexcept {
    if (iChannel != nullptr) noteConnectionEnded(channelKey(*iChannel));
}

void EchoDispatcher::noteConnection(uintptr_t key) {
    Shard& shard = shardOf(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (shard.live.insert(key).second) ++connections_;
}

void EchoDispatcher::noteConnectionEnded(uintptr_t key) {
    Shard& shard = shardOf(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.live.erase(key);
}

void EchoDispatcher::countEcho(uintptr_t key, uint64_t size) {
    Shard& shard = shardOf(key);
    shard.messages.fetch_add(1, std::memory_order_relaxed);
    shard.bytes.fetch_add(size, std::memory_order_relaxed);
}

}  // namespace r7tool
