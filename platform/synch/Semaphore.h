// Public: a counting semaphore with a maximum, and its scope guard.
#pragma once

#include <memory>

#include "R7PlatformExport.h"

namespace KorSynch {

// Safe to share between threads. A maximum below 1 is taken as 1 and the
// initial count is kept within 0 and the maximum. Destroying it wakes every
// waiter with 0 and waits until they have left. Fair: a unit given back
// while threads are blocked in a wait goes to the one that has waited
// longest, never to a later wait of any thread.
class R7PLATFORM_API Semaphore {
public:
    Semaphore(long initial, long maximum);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Result 1: a unit was taken. 0: the wait ran out or the semaphore is
    // being destroyed. The wait is in microseconds: 0 only tries, and an
    // argument of 1 costs next to nothing more than a try. Waits of up to
    // 50 microseconds look again without blocking; longer ones block.
    int WaitForResource(unsigned int microseconds);
    // Result 1: a unit was taken. 0: the semaphore is being destroyed.
    int WaitForeverForResource();
    // Gives one unit back; a release beyond the maximum is ignored (false).
    bool ReleaseResource();
    long Available() const;
    // Threads blocked in a wait right now (tests and monitoring).
    int Waiting() const;

    // Takes nothing by itself; the waits go through it, and a unit it still
    // holds when it ends is given back, so no scope ends holding the unit.
    // It holds at most one unit: a wait while it holds one returns 1 at once.
    class R7PLATFORM_API SmartLock {
    public:
        explicit SmartLock(Semaphore& s);
        explicit SmartLock(Semaphore* s);
        ~SmartLock();
        SmartLock(const SmartLock&) = delete;
        SmartLock& operator=(const SmartLock&) = delete;

        int WaitForResource(unsigned int microseconds);
        int WaitForeverForResource();
        // Gives a held unit back; nothing happens when none is held.
        void ReleaseResource();
        bool Held() const { return held_; }

    private:
        Semaphore* sem_;
        bool held_;
    };

private:
    struct Waiter;
    struct State;
    // The waits short enough not to block.
    int PollFor(unsigned int microseconds);
    std::unique_ptr<State> state_;
};

using SemaphorePtr = std::unique_ptr<Semaphore>;

R7PLATFORM_API SemaphorePtr CreateSemaphore(long initial, long maximum);

}  // namespace KorSynch
