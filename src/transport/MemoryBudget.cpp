#include "MemoryBudget.h"

MemoryBudget::MemoryBudget(uint64_t iLimit)
    : whole_(nullptr), limit_(iLimit), replies_(new MemoryBudget(this)) {}

MemoryBudget::MemoryBudget(MemoryBudget* iWhole) : whole_(iWhole), limit_(0) {}

MemoryBudget::~MemoryBudget() = default;

bool MemoryBudget::tryCharge(uint64_t iBytes, uint64_t iHolderTotal) {
    if (whole_ != nullptr) {
        if (!whole_->tryCharge(iBytes, iHolderTotal)) return false;
        charged_.fetch_add(iBytes, std::memory_order_relaxed);
        return true;
    }
    const uint64_t total = iHolderTotal > iBytes ? iHolderTotal : iBytes;
    const uint64_t usable = usableBy(total);
    uint64_t now = charged_.load(std::memory_order_relaxed);
    do {
        if (now > usable || iBytes > usable - now) return false;
    } while (!charged_.compare_exchange_weak(now, now + iBytes, std::memory_order_relaxed));
    return true;
}

void MemoryBudget::refund(uint64_t iBytes) {
    charged_.fetch_sub(iBytes, std::memory_order_relaxed);
    if (whole_ != nullptr) {
        whole_->refund(iBytes);
        return;
    }
    refunds_.fetch_add(1, std::memory_order_release);
}

uint64_t MemoryBudget::available() const {
    if (whole_ != nullptr) return whole_->available();
    const uint64_t now = charged_.load(std::memory_order_relaxed);
    return now >= limit_ ? 0 : limit_ - now;
}
