#include "CriticalSection.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "LockOrderCheck.h"
#include "PlatformRecord.h"
#include "Strings.h"

namespace KorSynch {

// A plain mutex with an owner and a depth gives re-entry and tells a first
// entry (which the lock order checks) from a repeated one.
struct CriticalSection::State {
    std::mutex mutex;
    // Written only by the thread that holds the mutex, so a thread that
    // reads its own id here holds the lock.
    std::atomic<std::thread::id> owner{std::thread::id()};
    long depth = 0;
    // The owner's lock stack, looked up once at the first entry, so that
    // the release needs no thread-local look-up of its own.
    LockStack* owner_stack = nullptr;

    bool HeldByCaller() const { return owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    void Own(LockStack& stack) {
        owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        owner_stack = &stack;
        depth = 1;
    }
    // Only the owner calls this, so owner_stack is its own stack.
    void Disown(const void* lock) {
        owner.store(std::thread::id(), std::memory_order_relaxed);
        NoteLockReleased(*owner_stack, lock);
        mutex.unlock();
    }
};

CriticalSection::CriticalSection(EnumJOVLockStackCategory category)
    : state_(std::make_unique<State>()), category_(category) {}

// Destroying a lock that the calling thread still holds (an object torn down
// inside its own lock) must not leave it on the thread's lock stack, where
// it would take part in later checks.
CriticalSection::~CriticalSection() {
    if (!state_->HeldByCaller()) return;
    state_->Disown(this);
}

// The lock itself: its state is what the analysis checks elsewhere.
void CriticalSection::Enter() R7NET_NO_THREAD_SAFETY_ANALYSIS {
    if (state_->HeldByCaller()) {
        ++state_->depth;
        return;
    }
    // Checked before waiting, so an order that could deadlock is reported
    // even when it does.
    LockStack& stack = ThisThreadLockStack();
    NoteLockAcquiring(stack, this, category_);
    state_->mutex.lock();
    state_->Own(stack);
}

bool CriticalSection::TryEnter() R7NET_NO_THREAD_SAFETY_ANALYSIS {
    if (state_->HeldByCaller()) {
        ++state_->depth;
        return true;
    }
    if (!state_->mutex.try_lock()) return false;
    LockStack& stack = ThisThreadLockStack();
    NoteLockTaken(stack, this, category_);
    state_->Own(stack);
    return true;
}

// Leaving a lock the thread does not hold would unlock another thread's
// mutex; it is refused and reported instead.
void CriticalSection::Leave() R7NET_NO_THREAD_SAFETY_ANALYSIS {
    if (!state_->HeldByCaller()) {
        const std::string text =
            "CriticalSection::Leave(): the calling thread does not hold the lock of category " +
            std::to_string(category_);
        KorLog::WritePlatformRecord("Synch", "Error", KorBase::MultiByteToWideChar(text, false),
                                    "CriticalSection::Leave");
        return;
    }
    if (--state_->depth > 0) return;
    state_->Disown(this);
}

// The guard holds what it was given, which the analysis cannot see through cs_.
CriticalSection::SmartLock::SmartLock(CriticalSection& cs) R7NET_NO_THREAD_SAFETY_ANALYSIS : cs_(&cs),
                                                                                             held_(true) {
    cs_->Enter();
}

CriticalSection::SmartLock::SmartLock(CriticalSection* cs) R7NET_NO_THREAD_SAFETY_ANALYSIS
    : cs_(cs),
      held_(cs != nullptr) {
    if (held_) cs_->Enter();
}

CriticalSection::SmartLock::~SmartLock() R7NET_NO_THREAD_SAFETY_ANALYSIS { Unlock(); }

void CriticalSection::SmartLock::Unlock() R7NET_NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    cs_->Leave();
}

CriticalSectionPtr CreateCriticalSection(EnumJOVLockStackCategory category) {
    return std::make_unique<CriticalSection>(category);
}

}  // namespace KorSynch
