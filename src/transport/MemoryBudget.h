// Internal: the one budget of bytes that all of a server's connections buffer, in and out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Charged before a connection's input or output storage grows and refunded
// when it shrinks or the connection ends, so the server's buffered bytes
// never pass the limit. A charge that does not fit is refused whole and
// leaves nothing charged. A charge that makes its holder's storage larger
// than kSmallCharge must also leave a sixteenth of the limit free, so that
// short messages are still taken in while long ones have spent the rest,
// however long ones grow; one that makes it larger than kNewMessageCharge
// must leave a thirty-second free, so that many partial short messages
// cannot keep a new one out either. Safe from any thread.
class MemoryBudget {
public:
    // The default: 1 GiB, a sensible share of a server machine.
    static constexpr uint64_t kDefaultLimit = uint64_t{1} << 30;
    // Charges up to this size may use the part kept free for short messages.
    static constexpr uint64_t kSmallCharge = 65536;
    // Holders up to this size (a new message's first room) may use all of it.
    static constexpr uint64_t kNewMessageCharge = 16384;

    explicit MemoryBudget(uint64_t iLimit = kDefaultLimit);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // iBytes more for a holder whose storage is then iHolderTotal bytes
    // (iBytes itself when not given).
    bool tryCharge(uint64_t iBytes, uint64_t iHolderTotal = 0);
    void refund(uint64_t iBytes);
    // The most one holder can ever be charged.
    uint64_t largestHolder() const { return limit() - limit() / 16; }
    // Whether a holder of iTotal bytes could be charged at all.
    bool canEverHold(uint64_t iTotal) const { return iTotal <= usableBy(iTotal); }
    // Counts the refunds: a holder refused a charge waits until it changes.
    uint64_t refunds() const {
        return whole_ != nullptr ? whole_->refunds() : refunds_.load(std::memory_order_acquire);
    }
    // The most that could be charged now.
    uint64_t available() const;
    uint64_t charged() const { return charged_.load(std::memory_order_relaxed); }
    uint64_t limit() const { return whole_ != nullptr ? whole_->limit_ : limit_; }
    // The share of the budget that queued replies are charged to: a charge
    // to it is a charge to the whole budget, by the same rules, and it
    // counts its own besides (what slow readers cost the server).
    MemoryBudget& replies() { return *replies_; }
    const MemoryBudget& replies() const { return *replies_; }

private:
    // A share of iWhole.
    explicit MemoryBudget(MemoryBudget* iWhole);

    // What a holder of iTotal bytes may see charged at most.
    uint64_t usableBy(uint64_t iTotal) const {
        if (iTotal <= kNewMessageCharge) return limit();
        return iTotal <= kSmallCharge ? limit() - limit() / 32 : largestHolder();
    }

    MemoryBudget* const whole_;  // null for the whole budget
    const uint64_t limit_;
    std::atomic<uint64_t> charged_{0};
    std::atomic<uint64_t> refunds_{0};
    std::unique_ptr<MemoryBudget> replies_;  // null for a share
};
