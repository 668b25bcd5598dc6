#include "SocketTable.h"

#include <sys/socket.h>
#include <unistd.h>

namespace WinSock {
namespace Detail {

namespace {

constexpr uint64_t kCountMask = 0xFFFFFFFFull;
constexpr uint64_t kOpen = 1ull << 32;
constexpr uint64_t kClosing = 1ull << 33;
constexpr int kGenerationShift = 40;
constexpr uint64_t kGenerationMask = 0xFFFFull << kGenerationShift;

uint32_t GenerationOf(uint64_t word) {
    return static_cast<uint32_t>((word & kGenerationMask) >> kGenerationShift);
}

// Generations run from 1 to 0xFFFF: handle values stay below 2^31 and never
// reach 0 or INVALID_SOCKET.
uint64_t NextGeneration(uint64_t word) {
    const uint32_t next = GenerationOf(word) % 0xFFFFu + 1u;
    return static_cast<uint64_t>(next) << kGenerationShift;
}

}  // namespace

bool SocketSlot::IsClosing() const { return (word.load(std::memory_order_acquire) & kClosing) != 0; }

SocketTable& SocketTable::Instance() {
    static SocketTable* table = new SocketTable();  // outlives every static user
    return *table;
}

SocketTable::SocketTable() {
    for (uint32_t index = 0; index < kSlotCount; ++index) {
        slots_[index].word.store(1ull << kGenerationShift, std::memory_order_relaxed);
        free_ring_[index] = static_cast<uint16_t>(index);
    }
    free_size_ = kSlotCount;
}

SOCKET SocketTable::HandleOf(uint32_t index, uint64_t word) const {
    if ((word & kOpen) == 0 || (word & kClosing) != 0) return INVALID_SOCKET;
    return (GenerationOf(word) << kSlotBits) | index;
}

SOCKET SocketTable::Insert(int fd, const SocketKind& kind) {
    uint32_t index;
    {
        std::lock_guard<std::mutex> guard(free_lock_);
        if (free_size_ == 0) return INVALID_SOCKET;
        index = free_ring_[free_head_];
        free_head_ = (free_head_ + 1) % kSlotCount;
        --free_size_;
    }
    SocketSlot& slot = slots_[index];
    slot.fd.store(fd, std::memory_order_relaxed);
    slot.kind = kind;
    slot.send_shut.store(false, std::memory_order_relaxed);
    slot.recv_shut.store(false, std::memory_order_relaxed);
    slot.receive_timeout_ms.store(0, std::memory_order_relaxed);
    slot.send_timeout_ms.store(0, std::memory_order_relaxed);
    slot.receive_buffer.store(-1, std::memory_order_relaxed);
    slot.send_buffer.store(-1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.bound = false;
        slot.reuse_address = false;
        slot.any_local_user = false;
        for (char& byte : slot.local_address) byte = 0;
    }
    open_count_.fetch_add(1, std::memory_order_relaxed);
    // Late look-ups of an old handle may hold the count for a moment; it is kept.
    uint64_t word = slot.word.load(std::memory_order_relaxed);
    while (!slot.word.compare_exchange_weak(word, word | kOpen, std::memory_order_acq_rel)) {
    }
    return HandleOf(index, word | kOpen);
}

SocketSlot* SocketTable::Acquire(SOCKET s) {
    const uint32_t index = s & (kSlotCount - 1);
    const uint32_t generation = s >> kSlotBits;
    if (generation == 0 || generation > 0xFFFFu) return nullptr;
    SocketSlot* slot = &slots_[index];
    const uint64_t word = slot->word.fetch_add(1, std::memory_order_acq_rel);
    if ((word & kOpen) != 0 && (word & kClosing) == 0 && GenerationOf(word) == generation) return slot;
    Release(slot);
    return nullptr;
}

void SocketTable::Release(SocketSlot* slot) {
    const uint64_t word = slot->word.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if ((word & kCountMask) == 0 && (word & kClosing) != 0) Finish(slot, word);
}

bool SocketTable::Close(SOCKET s) {
    SocketSlot* slot = Acquire(s);
    if (slot == nullptr) return false;
    const uint64_t before = slot->word.fetch_or(kClosing, std::memory_order_acq_rel);
    const bool closed_here = (before & kClosing) == 0;
    // Calls blocked on the socket in other threads return, as on Windows;
    // the descriptor itself closes when the last of them has left, so none
    // of them can reach a new socket that reuses its number. An idle socket
    // skips the shutdown, which would turn an abortive linger into a FIN;
    // a shared one too, whose waiting callers return at their own time-out.
    if (closed_here && (before & kCountMask) > 1 && !slot->kind.shared)
        ::shutdown(slot->fd.load(std::memory_order_relaxed), SHUT_RDWR);
    Release(slot);
    return closed_here;
}

void SocketTable::Finish(SocketSlot* slot, uint64_t word) {
    // Whoever brings the count to 0 while closing closes the descriptor;
    // a stale look-up that raised the count meanwhile makes this fail, and
    // its own release finishes instead.
    const uint64_t freed = NextGeneration(word);
    if (!slot->word.compare_exchange_strong(word, freed, std::memory_order_acq_rel)) return;
    const int fd = slot->fd.exchange(-1, std::memory_order_relaxed);
    if (fd >= 0) ::close(fd);
    open_count_.fetch_sub(1, std::memory_order_relaxed);
    const auto index = static_cast<uint32_t>(slot - slots_);
    std::lock_guard<std::mutex> guard(free_lock_);
    free_ring_[(free_head_ + free_size_) % kSlotCount] = static_cast<uint16_t>(index);
    ++free_size_;
}

}  // namespace Detail
}  // namespace WinSock
