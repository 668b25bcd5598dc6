/*
 * Keeps one atomic count of charged bytes, raised only while it fits.
 */
#include "MemoryBudget.h"

bool MemoryBudget::tryCharge(uint64_t iBytes) {
    // Of 1 GiB, large charges can use 960 MiB.
    const uint64_t usable = iBytes <= kSmallCharge ? limit_ : limit_ - limit_ / 16;
    uint64_t now = charged_.load(std::memory_order_relaxed);
    do {
        // Small charges may have pushed now past usable, so that is tested before subtracting.
        if (now > usable || iBytes > usable - now) return false;
    } while (!charged_.compare_exchange_weak(now, now + iBytes, std::memory_order_relaxed));
    return true;
}

void MemoryBudget::refund(uint64_t iBytes) { charged_.fetch_sub(iBytes, std::memory_order_relaxed); }

uint64_t MemoryBudget::available() const {
    const uint64_t now = charged_.load(std::memory_order_relaxed);
    return now >= limit_ ? 0 : limit_ - now;
}
