#include "NetStartup.h"

#include "Process.h"

namespace {

// Constant-initialised and trivially destructible: no destructor runs at unload.
NetStartup g_net_startup{};

}  // namespace

NetStartup& NetStartup::Instance() { return g_net_startup; }

void NetStartup::Take() {
    while (lock_word.exchange(kHeld, std::memory_order_acquire) == kHeld) KorBase::Sleep(0);
}

void NetStartup::GiveBack() { lock_word.exchange(0, std::memory_order_release); }

NetStartupLock::NetStartupLock(NetStartup& startup) : startup_(startup), held_(false) {
    startup_.Take();
    held_ = true;
}

NetStartupLock::~NetStartupLock() { Unlock(); }

void NetStartupLock::Unlock() {
    if (!held_) return;
    held_ = false;
    startup_.GiveBack();
}
