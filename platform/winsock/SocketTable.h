// Internal: the handles of the layer (slot array with generations and per-handle use counts).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "WinSockTypes.h"

namespace WinSock {
namespace Detail {

enum class Family { Inet, Inet6, Ipx, Netbios };

// What a socket is, in Windows numbers; fixed when the handle is made.
struct SocketKind {
    Family family = Family::Inet;
    int type = 0;
    int protocol = 0;
    // The socket is another program's too (AdoptListeningSocket): closing
    // the handle closes only its descriptor and never shuts the socket down,
    // which would end it for the other program as well.
    bool shared = false;
    bool IsEmulated() const { return family == Family::Ipx || family == Family::Netbios; }
    bool IsStream() const { return type != Num::SockDgram && type != Num::SockRaw; }
};

// One handle's state. The descriptor stays open while any call uses it.
struct SocketSlot {
    std::atomic<uint64_t> word{0};  // generation, open and closing flags, use count
    std::atomic<int> fd{-1};
    SocketKind kind;
    std::atomic<bool> send_shut{false};  // shutdown(SD_SEND) was called
    std::atomic<bool> recv_shut{false};  // shutdown(SD_RECEIVE) was called
    // SO_RCVTIMEO and SO_SNDTIMEO as set: Linux rounds them to its clock tick.
    std::atomic<uint32_t> receive_timeout_ms{0};
    std::atomic<uint32_t> send_timeout_ms{0};
    // SO_RCVBUF and SO_SNDBUF as set (-1: never set); see WinSockOptions.cpp.
    std::atomic<int> receive_buffer{-1};
    std::atomic<int> send_buffer{-1};
    std::mutex lock;              // guards the emulated endpoint and reuse_address below
    bool bound = false;           // emulated: has a name of its own
    bool reuse_address = false;   // emulated and TCP: SO_REUSEADDR as set (see WinSockOptions.cpp)
    char local_address[20] = {};  // emulated: the record it is bound to
    bool any_local_user = false;  // emulated: peers of other users are let in (AllowEveryLocalUser)
    bool IsClosing() const;
};

// A fixed array of slots indexed by the low bits of the handle; the high
// bits carry a generation, so a handle closed long ago no longer matches
// its slot. Freed slots queue up and are reused last, so a closed handle
// value comes back only after the whole generation space has gone round.
class SocketTable {
public:
    static SocketTable& Instance();

    // A new handle that owns fd, or INVALID_SOCKET when the table is full.
    SOCKET Insert(int fd, const SocketKind& kind);
    // The slot of an open handle, with a use taken; null for any other value.
    SocketSlot* Acquire(SOCKET s);
    void Release(SocketSlot* slot);
    // Closes a handle: false when it is not open. Calls blocked on it in
    // other threads are woken; the descriptor closes when the last use ends.
    bool Close(SOCKET s);
    long OpenCount() const { return open_count_.load(std::memory_order_relaxed); }
    // Calls close_handle for every open handle (used when the last start-up ends).
    template <typename F>
    void ForEachOpen(F close_handle);

    static constexpr uint32_t kSlotBits = 15;
    static constexpr uint32_t kSlotCount = 1u << kSlotBits;

private:
    SocketTable();
    void Finish(SocketSlot* slot, uint64_t word);
    SOCKET HandleOf(uint32_t index, uint64_t word) const;

    SocketSlot slots_[kSlotCount];
    std::mutex free_lock_;
    uint16_t free_ring_[kSlotCount];
    uint32_t free_head_ = 0;
    uint32_t free_size_ = 0;
    std::atomic<long> open_count_{0};
};

template <typename F>
void SocketTable::ForEachOpen(F close_handle) {
    for (uint32_t index = 0; index < kSlotCount; ++index) {
        const uint64_t word = slots_[index].word.load(std::memory_order_acquire);
        const SOCKET handle = HandleOf(index, word);
        if (handle != INVALID_SOCKET) close_handle(handle);
    }
}

// One call's use of a handle: the descriptor cannot close underneath it.
class SocketUse {
public:
    explicit SocketUse(SOCKET s) : slot_(SocketTable::Instance().Acquire(s)) {}
    ~SocketUse() {
        if (slot_ != nullptr) SocketTable::Instance().Release(slot_);
    }
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;
    explicit operator bool() const { return slot_ != nullptr; }
    SocketSlot* operator->() const { return slot_; }
    SocketSlot* Slot() const { return slot_; }
    int Fd() const { return slot_->fd.load(std::memory_order_relaxed); }

private:
    SocketSlot* slot_;
};

}  // namespace Detail
}  // namespace WinSock
