// The r7net tool: /metrics over HTTP on a small listener of its own.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace r7tool {

// One thread answers one request per connection: GET or HEAD of /metrics
// with the text render() gives, 404 for another path, 405 for another
// method, 400 for what is no HTTP request. It serves its connections side
// by side without ever waiting on one of them, and each gets five seconds
// for its whole request and answer, however it trickles them: a slow or
// stalled client costs a slot for that long and delays no other scrape.
// At most 64 connections are open at once; more wait in the listen queue.
// The server it reports on never waits.
class MetricsEndpoint {
public:
    // address: "HOST:PORT", "HOST" being an IPv4 address, an IPv6 one in
    // brackets ("[::1]:9466") or localhost, or "PORT" alone for 127.0.0.1; port 0 takes a free one.
    // UsageError for text it cannot read; CommandFailure, with the system's reason, when it cannot listen
    // there.
    static std::unique_ptr<MetricsEndpoint> Open(const std::string& address,
                                                 std::function<std::string()> render);
    // The address Open would listen at; UsageError for text it cannot read,
    // so that a command can refuse it before it starts anything.
    static sockaddr_storage ParseAddress(const std::string& address);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // "http://127.0.0.1:9466/metrics", the port as bound.
    std::string Url() const;

private:
    MetricsEndpoint(int listener, const sockaddr_storage& bound, std::function<std::string()> render);
    struct Client;
    void run();
    void acceptAll(std::vector<Client>& clients);
    // Moves the client on; false when it is done with (answered, failed or late).
    bool serve(Client& client, short events);
    std::string answer(const std::string& head);

    int listener_;
    int wake_[2];
    sockaddr_storage bound_;
    std::function<std::string()> render_;
    std::thread thread_;
};

}  // namespace r7tool
