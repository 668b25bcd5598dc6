// Internal: the thread that runs a loop, for the calls that only it may make while it runs.
#pragma once

#include <atomic>
#include <thread>

// Entered by the loop's thread when the loop starts and left when it ends.
// A call that belongs to the loop checks its caller: while the loop runs,
// any other thread is a fault in the library, which aborts (...OrDie)
// instead of letting two threads walk one select set.
class LoopThread {
public:
    void enter() { owner.store(std::this_thread::get_id(), std::memory_order_release); }
    void leave() { owner.store(std::thread::id(), std::memory_order_release); }
    // iCall names the call in the message written before the abort.
    void checkCallerOrDie(const char* iCall) const;

private:
    std::atomic<std::thread::id> owner{};
};
