#include "Semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KorSynch {

struct Semaphore::State {
    std::mutex mutex;
    std::condition_variable available;
    // Signalled when the last waiter has left a semaphore being destroyed.
    std::condition_variable drained;
    long count;
    long maximum;
    int waiters = 0;
    bool closing = false;

    // Takes a unit if one is there; false otherwise.
    bool TakeLocked() {
        if (closing || count == 0) return false;
        --count;
        return true;
    }
    void LeaveWaitLocked() {
        --waiters;
        if (closing && waiters == 0) drained.notify_all();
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
    state_->available.notify_all();
    state_->drained.wait(lock, [this] { return state_->waiters == 0; });
}

int Semaphore::WaitForResource(unsigned int ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->TakeLocked()) return 1;
    if (ms == 0 || state_->closing) return 0;
    ++state_->waiters;
    state_->available.wait_for(lock, std::chrono::milliseconds(ms),
                               [this] { return state_->closing || state_->count > 0; });
    const bool taken = state_->TakeLocked();
    state_->LeaveWaitLocked();
    return taken ? 1 : 0;
}

int Semaphore::WaitForeverForResource() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->TakeLocked()) return 1;
    if (state_->closing) return 0;
    ++state_->waiters;
    state_->available.wait(lock, [this] { return state_->closing || state_->count > 0; });
    const bool taken = state_->TakeLocked();
    state_->LeaveWaitLocked();
    return taken ? 1 : 0;
}

bool Semaphore::ReleaseResource() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->count >= state_->maximum) return false;
    ++state_->count;
    state_->available.notify_one();
    return true;
}

long Semaphore::Available() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->count;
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
int Semaphore::SmartLock::WaitForResource(unsigned int ms) {
    if (held_) return 1;
    if (sem_ == nullptr) return 0;
    held_ = sem_->WaitForResource(ms) == 1;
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
