// The r7net tool: the dispatcher of the echo host.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include <r7net/ZELNetDispatcher.h>

namespace r7tool {

struct EchoTotals {
    uint64_t connections = 0;  // stream connections, or distinct datagram senders
    uint64_t messages = 0;
    uint64_t bytes = 0;        // received, headers included
};

// Answers every message with itself: an ordinary frame goes back as the
// same bytes, a collection message as the same collection, a datagram to
// its sender. Runs on the server's network threads.
class EchoDispatcher : public ZELNetDispatcher {
public:
    explicit EchoDispatcher(bool datagram) : datagram_(datagram) {}
    int Dispatch(ZELChannel* iChannel) override;
    EchoTotals Totals() const;

private:
    int echoStream(ZELChannel& channel);
    int echoDatagram(ZELChannel& channel);
    void noteConnection(const std::string& key);
    void noteConnectionEnded(const std::string& key);

    const bool datagram_;
    std::atomic<uint64_t> messages_{0};
    std::atomic<uint64_t> bytes_{0};
    mutable std::mutex mutex_;
    // Connections (or senders) seen and not yet ended, and the count of all.
    std::set<std::string> live_;
    uint64_t connections_ = 0;
};

}  // namespace r7tool
