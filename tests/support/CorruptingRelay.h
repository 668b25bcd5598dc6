// Internal: a relay between a TLS client and a server that spoils one record of the client's, on plain Linux
// sockets.
#pragma once

#include <atomic>
#include <thread>

namespace r7test {

// Takes one connection on a loopback port of its own and passes every byte
// between it and 127.0.0.1:iServerPort, except that it flips the last bit of
// the client's iCorruptRecord-th record of application data (TLS 1.3 wraps
// the client's Finished as the first). Ends after 20 s at the latest.
class CorruptingRelay {
public:
    CorruptingRelay(int iServerPort, int iCorruptRecord);
    ~CorruptingRelay();
    CorruptingRelay(const CorruptingRelay&) = delete;
    CorruptingRelay& operator=(const CorruptingRelay&) = delete;
    // 0 when it could not listen.
    int Port() const { return port_; }

private:
    void run();
    void pump(int iClient, int iServer);

    int server_port_;
    int corrupt_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace r7test
