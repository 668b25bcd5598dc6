// Internal: the process-wide start-up state behind NetInitializer.
#pragma once

#include <atomic>
#include <cstdint>

struct NetLogChannels;

// One instance with static storage, zero at load and never destroyed, so log
// calls from static destructors of the host still find a valid (null) state.
struct NetStartup {
    static constexpr uint32_t kHeld = 0x12345678u;

    // kHeld while a thread holds it; any other value while free.
    std::atomic<uint32_t> lock_word;
    // Live NetInitializer objects; changed only while lock_word is held.
    int32_t use_count;
    // Read without the lock by every log call; null while use_count is 0.
    std::atomic<NetLogChannels*> logs;

    // Busy wait that yields between tries: start-up and shut-down are rare
    // and short, and this state must not depend on a lock that needs its own
    // start-up.
    void take();
    void giveBack();

    static NetStartup& instance();
};

// Constant-initialised and trivially destructible: no destructor runs at
// unload. Reached through NetStartup::instance() only.
extern NetStartup g_net_startup;

inline NetStartup& NetStartup::instance() { return g_net_startup; }

// Scoped hold of NetStartup::lock_word; also given back while an exception leaves.
class NetStartupLock {
public:
    explicit NetStartupLock(NetStartup& startup);
    ~NetStartupLock();
    NetStartupLock(const NetStartupLock&) = delete;
    NetStartupLock& operator=(const NetStartupLock&) = delete;
    void unlock();

private:
    NetStartup& startup_;
    bool held_;
};
