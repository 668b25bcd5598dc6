/*
 * Counts live initializers under the start-up lock: the first builds and publishes the log
 * channels, the last swaps the pointer to null and deletes them.
 */
#include "NetInitializer.h"

#include "Message.h"
#include "NetLogChannels.h"
#include "NetStartup.h"

NetInitializer::NetInitializer() {
    NetStartup& startup = NetStartup::instance();
    NetStartupLock lock(startup);
    if (++startup.use_count != 1) return;
    try {
        startup.logs.store(new NetLogChannels, std::memory_order_release);
    } catch (const KorBase::Message&) {
        // A failed constructor gets no destructor call, so its count is taken back here.
        --startup.use_count;
        throw;
    } catch (...) {
        --startup.use_count;
        throw;
    }
}

NetInitializer::~NetInitializer() {
    NetStartup& startup = NetStartup::instance();
    NetStartupLock lock(startup);
    if (--startup.use_count != 0) return;
    delete startup.logs.exchange(nullptr, std::memory_order_acq_rel);
}

NetInitializer& NetInitializer::operator=(const NetInitializer&) { return *this; }
