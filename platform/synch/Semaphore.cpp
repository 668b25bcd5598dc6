#include "Semaphore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KorSynch {

namespace {

using Clock = std::chrono::steady_clock;

// Blocking costs more than this in system calls and wake-up latency: a
// shorter wait only looks again until its time is up, without a system call.
constexpr unsigned int kLongestPollingWaitUs = 50;

void PauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// A blocked waiter, on its own stack. Releases hand units to the oldest one
// directly, so a thread that gives a unit back cannot take it again ahead of
// a thread that was already waiting for it.
struct Semaphore::Waiter {
    std::condition_variable woken;
    bool granted = false;
    Waiter* next = nullptr;
    Waiter* previous = nullptr;
};

struct Semaphore::State {
    std::mutex mutex;
    // Signalled when the last waiter has left a semaphore being destroyed.
    std::condition_variable drained;
    // Written under the mutex only; read without it by the short waits,
    // so that a try that finds nothing costs no lock traffic.
    std::atomic<long> count{0};
    long maximum;
    int waiters = 0;
    bool closing = false;
    Waiter* oldest = nullptr;
    Waiter* newest = nullptr;

    // Takes a unit if one is there; false otherwise. Queued waiters never
    // leave a unit lying: a release with waiters goes to the oldest.
    bool TakeLocked() {
        const long units = count.load(std::memory_order_relaxed);
        if (closing || units == 0) return false;
        count.store(units - 1, std::memory_order_relaxed);
        return true;
    }
    void Enqueue(Waiter& w) {
        w.previous = newest;
        if (newest != nullptr)
            newest->next = &w;
        else
            oldest = &w;
        newest = &w;
        ++waiters;
    }
    void Unlink(Waiter& w) {
        if (w.previous != nullptr)
            w.previous->next = w.next;
        else
            oldest = w.next;
        if (w.next != nullptr)
            w.next->previous = w.previous;
        else
            newest = w.previous;
        w.next = w.previous = nullptr;
    }
    // Called by the waiter itself once it stops waiting; a waiter that was
    // granted a unit was already unlinked by the release.
    bool LeaveLocked(Waiter& w) {
        if (!w.granted) Unlink(w);
        --waiters;
        if (closing && waiters == 0) drained.notify_all();
        return w.granted;
    }
    // Blocks until granted, closing, or the deadline (none: forever).
    bool BlockLocked(std::unique_lock<std::mutex>& lock, const Clock::time_point* deadline) {
        Waiter w;
        Enqueue(w);
        const auto done = [&] { return w.granted || closing; };
        if (deadline == nullptr)
            w.woken.wait(lock, done);
        else
            w.woken.wait_until(lock, *deadline, done);
        return LeaveLocked(w);
    }
};

// A maximum below 1 could never hold a unit: it becomes 1. The initial count
// is kept within 0 and the maximum.
Semaphore::Semaphore(long initial, long maximum) : state_(std::make_unique<State>()) {
    state_->maximum = maximum < 1 ? 1 : maximum;
    state_->count = initial < 0 ? 0 : (initial > state_->maximum ? state_->maximum : initial);
}

// Waiters still inside are woken with 0 and have left before the state goes.
Semaphore::~Semaphore() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->closing = true;
    for (Waiter* w = state_->oldest; w != nullptr; w = w->next) w->woken.notify_one();
    state_->drained.wait(lock, [this] { return state_->waiters == 0; });
}

int Semaphore::WaitForResource(unsigned int microseconds) {
    if (microseconds <= kLongestPollingWaitUs) return PollFor(microseconds);
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->TakeLocked()) return 1;
    if (state_->closing) return 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(microseconds);
    return state_->BlockLocked(lock, &deadline) ? 1 : 0;
}

// Takes the lock only when a unit is seen: a thread that tries on every
// pass while another holds the unit stays off the lock's cache line.
int Semaphore::PollFor(unsigned int microseconds) {
    Clock::time_point deadline{};
    for (bool first = true;; first = false) {
        if (state_->count.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->TakeLocked()) return 1;
            if (state_->closing) return 0;
        }
        if (microseconds == 0) return 0;
        if (first)
            deadline = Clock::now() + std::chrono::microseconds(microseconds);
        else if (Clock::now() >= deadline)
            return 0;
        PauseBriefly();
    }
}

int Semaphore::WaitForeverForResource() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->TakeLocked()) return 1;
    if (state_->closing) return 0;
    return state_->BlockLocked(lock, nullptr) ? 1 : 0;
}

bool Semaphore::ReleaseResource() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Waiter* w = state_->oldest;
    if (w != nullptr && !state_->closing) {
        state_->Unlink(*w);
        w->granted = true;
        w->woken.notify_one();
        return true;
    }
    const long units = state_->count.load(std::memory_order_relaxed);
    if (units >= state_->maximum) return false;
    state_->count.store(units + 1, std::memory_order_relaxed);
    return true;
}

long Semaphore::Available() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->count.load(std::memory_order_relaxed);
}

int Semaphore::Waiting() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->waiters;
}

Semaphore::SmartLock::SmartLock(Semaphore& s) : sem_(&s), held_(false) {}
Semaphore::SmartLock::SmartLock(Semaphore* s) : sem_(s), held_(false) {}
Semaphore::SmartLock::~SmartLock() { ReleaseResource(); }

// A guard holds at most one unit: waiting again while holding it succeeds
// at once instead of taking a second unit the guard would never give back.
int Semaphore::SmartLock::WaitForResource(unsigned int microseconds) {
    if (held_) return 1;
    if (sem_ == nullptr) return 0;
    held_ = sem_->WaitForResource(microseconds) == 1;
    return held_ ? 1 : 0;
}

int Semaphore::SmartLock::WaitForeverForResource() {
    if (held_) return 1;
    if (sem_ == nullptr) return 0;
    held_ = sem_->WaitForeverForResource() == 1;
    return held_ ? 1 : 0;
}

void Semaphore::SmartLock::ReleaseResource() {
    if (!held_) return;
    held_ = false;
    sem_->ReleaseResource();
}

SemaphorePtr CreateSemaphore(long initial, long maximum) {
    return std::make_unique<Semaphore>(initial, maximum);
}

}  // namespace KorSynch
