// Internal: the one budget of bytes that all of a server's connections buffer, in and out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Charged before a connection's input or output storage grows and refunded
// when it shrinks or the connection ends, so the server's buffered bytes
// never pass the limit. A charge that does not fit is refused whole and
// leaves nothing charged. A large charge must also leave a sixteenth of the
// limit free, so that short messages are still taken in while long ones
// have spent the rest. Safe from any thread.
class MemoryBudget {
public:
    // The default: 1 GiB, a sensible share of a server machine.
    static constexpr uint64_t kDefaultLimit = uint64_t{1} << 30;
    // Charges up to this size may use the part kept free for short messages.
    static constexpr uint64_t kSmallCharge = 65536;

    explicit MemoryBudget(uint64_t iLimit = kDefaultLimit);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    bool tryCharge(uint64_t iBytes);
    void refund(uint64_t iBytes);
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

    MemoryBudget* const whole_;  // null for the whole budget
    const uint64_t limit_;
    std::atomic<uint64_t> charged_{0};
    std::unique_ptr<MemoryBudget> replies_;  // null for a share
};
