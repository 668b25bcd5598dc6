/*
 * Grows and shrinks a pool of network threads by counting those that still have room for a
 * connection. Each thread reports through its Member: filled adds a thread when the last one with
 * room fills up, and retire lets an idle one go. The counts are shared under one lock, and an
 * added thread is pending until it joins.
 */
#include "ThreadGrowth.h"

#include <utility>

#include "NetLog.h"
#include "SteadyMilliseconds.h"
#include "ZELNetStatus.h"

// A limit below the floor is raised to the floor.
ThreadGrowth::ThreadGrowth(int iFloor, int iLimit, uint32_t iIdleMs, std::function<int()> iAddThread)
    : limit_(iLimit > iFloor ? iLimit : iFloor),
      idle_ms_(iIdleMs),
      add_thread_(std::move(iAddThread)),
      floor_(iFloor) {}

void ThreadGrowth::setFloor(int iFloor) {
    std::lock_guard<std::mutex> guard(lock_);
    floor_ = iFloor;
}

void ThreadGrowth::close() {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
}

void ThreadGrowth::joined() {
    std::lock_guard<std::mutex> guard(lock_);
    ++threads_;
    // An added thread was counted with room when it was added.
    if (pending_ > 0)
        --pending_;
    else
        ++with_room_;
}

// A full thread was taken out of with_room_ when it filled, so only one with room is taken out
// here.
void ThreadGrowth::left(bool iFull) {
    std::lock_guard<std::mutex> guard(lock_);
    --threads_;
    if (!iFull) --with_room_;
}

void ThreadGrowth::freed() {
    std::lock_guard<std::mutex> guard(lock_);
    ++with_room_;
}

void ThreadGrowth::filled(int iMost) {
    // Held through the addition: close() must not return while a thread is
    // being added that stop would not release.
    std::lock_guard<std::mutex> guard(lock_);
    // With two threads, the first to fill leaves one with room and nothing happens; the second
    // brings the count to 0 and a thread is added.
    if (--with_room_ > 0 || closed_) return;
    const int threads = threads_ + pending_;
    if (threads >= limit_) {
        const int64_t now = SteadyMilliseconds();
        if (now - warned_at_ms_ < kWarnEveryMs) return;
        warned_at_ms_ = now;
        NET_LOG_MESSAGE(
            Warning,
            "ZELNetServer: all %1 network threads hold %2 connections and the thread limit is %3; "
            "new connections wait in the listen queue",
            threads, iMost, limit_);
        return;
    }
    // Runs under lock_, which is not recursive: the callback must neither call back into this
    // object nor wait for the new thread to join.
    const int status = add_thread_();
    if (status != 0) {
        NET_LOG_MESSAGE(
            Warning,
            "ZELNetServer: all %1 network threads hold %2 connections and adding one failed (%3); "
            "new connections wait in the listen queue",
            threads, iMost, ZELNetStatusName(status));
        return;
    }
    // Counted at once, before the thread runs, so that the limit and the room already include it;
    // joined then only moves it from pending_ to threads_.
    ++pending_;
    ++with_room_;
    NET_LOG_MESSAGE(Warning,
                    "ZELNetServer: all %1 network threads hold %2 connections; added thread %3 of at most %4",
                    threads, iMost, threads + 1, limit_);
}

bool ThreadGrowth::retire() {
    std::lock_guard<std::mutex> guard(lock_);
    // Another thread must keep a free slot, or the next client would find
    // the pool full just as it shrinks.
    if (threads_ + pending_ <= floor_ || with_room_ < 2) return false;
    // The leaving thread is taken out of the counts here, under the same lock as the test, so two
    // idle threads cannot both go on the strength of one free slot.
    --threads_;
    --with_room_;
    NET_LOG_MESSAGE(Trace, "ZELNetServer: an idle network thread retires; %1 remain", threads_ + pending_);
    return true;
}

// A retired thread was already taken out by retire; calling left as well would count it twice.
ThreadGrowth::Member::~Member() {
    if (growth_ != nullptr && !retired_) growth_->left(full_);
}

// A null growth makes the member inert: its other methods then do nothing.
void ThreadGrowth::Member::join(ThreadGrowth* iGrowth) {
    growth_ = iGrowth;
    if (growth_ == nullptr) return;
    growth_->joined();
    idle_ = true;
    idle_since_ms_ = SteadyMilliseconds();
}

void ThreadGrowth::Member::noteConnections(int iCount, int iMost) {
    if (growth_ == nullptr) return;
    if (iCount > 0) {
        idle_ = false;
    } else if (!idle_) {
        idle_ = true;
        idle_since_ms_ = SteadyMilliseconds();
    }
    const bool full = iCount >= iMost;
    // Only a change between full and not full is reported; repeated reports would shift with_room_
    // on every pass.
    if (full == full_) return;
    full_ = full;
    if (full)
        growth_->filled(iMost);
    else
        growth_->freed();
}

bool ThreadGrowth::Member::retires() {
    if (growth_ == nullptr || !idle_) return false;
    const int64_t now = SteadyMilliseconds();
    if (now - idle_since_ms_ < growth_->idle_ms_) return false;
    // Looked at again after another idle time, not on every pass.
    idle_since_ms_ = now;
    // Once this is true the pool no longer counts the thread, so it has to end.
    retired_ = growth_->retire();
    return retired_;
}
