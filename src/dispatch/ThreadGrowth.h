// Internal: a stream server's pool that adds a thread when every thread is full and lets added ones retire.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

// Shared by the network threads of one run. A thread whose connection
// takes the pool's last free slot (every thread then holds its most) adds a
// thread at once, on its own thread, up to the limit; at the limit one
// Warning says so. A thread without connections for the idle time ends
// its loop while the pool has more threads than its floor and another
// thread has room. Safe from any thread; the loops call it without any of
// their locks held.
class ThreadGrowth {
public:
    // How often, at most, the Warning of a full pool at its limit is written.
    static constexpr int64_t kWarnEveryMs = 60000;

    // iAddThread adds one network thread: 0, or the status that refused it.
    // iLimit below iFloor is taken as iFloor (the pool never grows).
    ThreadGrowth(int iFloor, int iLimit, uint32_t iIdleMs, std::function<int()> iAddThread);
    ThreadGrowth(const ThreadGrowth&) = delete;
    ThreadGrowth& operator=(const ThreadGrowth&) = delete;

    // Threads below this count never retire: the count the server started
    // with, or what the host asked for since.
    void setFloor(int iFloor);
    // From now on no thread is added (stop has begun); returns once an
    // addition under way has ended.
    void close();

    // One network thread's part, kept by its loop: it joins when the loop
    // starts and leaves when the loop ends.
    class Member {
    public:
        Member() = default;
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

        // iGrowth may be null: the loop's server does not grow.
        void join(ThreadGrowth* iGrowth);
        // After the loop's connection count may have changed (iMost: what
        // the thread can hold). Taking the last slot of the pool adds a
        // thread before this returns.
        void noteConnections(int iCount, int iMost);
        // True when the thread, without connections for the idle time, is
        // to end its loop now; it no longer counts in the pool then.
        bool retires();

    private:
        ThreadGrowth* growth_ = nullptr;
        bool full_ = false;
        bool retired_ = false;
        bool idle_ = false;
        int64_t idle_since_ms_ = 0;
    };

private:
    void joined();
    void left(bool iFull);
    void filled(int iMost);
    void freed();
    bool retire();

    std::mutex lock_;
    const int limit_;
    const uint32_t idle_ms_;
    const std::function<int()> add_thread_;
    int floor_;
    // Running threads that joined, and added threads that have not joined yet.
    int threads_ = 0;
    int pending_ = 0;
    // Of those, the ones with a free slot (added ones count from the start).
    int with_room_ = 0;
    bool closed_ = false;
    int64_t warned_at_ms_ = -kWarnEveryMs;
};
