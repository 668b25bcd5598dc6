// Public: a re-entrant lock with a lock-stack category, and its scope guard.
#pragma once

#include <memory>

#include "LockStackCategory.h"
#include "R7PlatformExport.h"
#include "ThreadSafetyAnnotations.h"

namespace KorSynch {

// Re-entrant: the owning thread may enter again and must leave as often.
// The first entry of a thread is checked against the lock order
// (LockStackCategory.h) before it waits; TryEnter, which cannot deadlock, is
// not checked but is on the thread's lock stack while held. A Leave by a
// thread that does not hold the lock is refused with an Error record on
// "Synch"/"Error". Destroying the lock while the calling thread holds it
// releases it; destroying it while another thread holds it is a fault.
class R7PLATFORM_API R7NET_CAPABILITY("mutex") CriticalSection {
public:
    explicit CriticalSection(EnumJOVLockStackCategory category);
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() R7NET_ACQUIRE();
    void Leave() R7NET_RELEASE();
    bool TryEnter() R7NET_TRY_ACQUIRE(true);
    EnumJOVLockStackCategory Category() const { return category_; }

    // Holds the lock from construction until destruction or Unlock().
    class R7PLATFORM_API R7NET_SCOPED_CAPABILITY SmartLock {
    public:
        explicit SmartLock(CriticalSection& cs) R7NET_ACQUIRE(cs);
        explicit SmartLock(CriticalSection* cs) R7NET_ACQUIRE(cs);
        ~SmartLock() R7NET_RELEASE();
        SmartLock(const SmartLock&) = delete;
        SmartLock& operator=(const SmartLock&) = delete;
        // Releases early; the destructor then does nothing.
        void Unlock() R7NET_RELEASE();

    private:
        CriticalSection* cs_;
        bool held_;
    };

private:
    struct State;
    std::unique_ptr<State> state_;
    EnumJOVLockStackCategory category_;
};

using CriticalSectionPtr = std::unique_ptr<CriticalSection>;

R7PLATFORM_API CriticalSectionPtr CreateCriticalSection(EnumJOVLockStackCategory category);

}  // namespace KorSynch
