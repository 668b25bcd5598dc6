/*
 * Spins on one atomic word: take() swaps in kHeld until the old value differs, giveBack() stores
 * 0, and held_ stops the destructor repeating an explicit unlock().
 */
#include "NetStartup.h"

#include "Process.h"

NetStartup g_net_startup{};

void NetStartup::take() {
    while (lock_word.exchange(kHeld, std::memory_order_acquire) == kHeld) KorBase::Sleep(0);
}

void NetStartup::giveBack() { lock_word.exchange(0, std::memory_order_release); }

NetStartupLock::NetStartupLock(NetStartup& startup) : startup_(startup), held_(false) {
    startup_.take();
    held_ = true;
}

NetStartupLock::~NetStartupLock() { unlock(); }

void NetStartupLock::unlock() {
    if (!held_) return;
    held_ = false;
    startup_.giveBack();
}
