// The r7net tool: an echo host on the library's server, on a port it picks or is given.
#pragma once

#include <r7net/ZELNetAccess.h>
#include <r7net/ZELNetServer.h>
#include <r7net/ZELNetServerLimits.h>
#include <r7net/ZELNetServerThreads.h>

#include <memory>
#include <string>

#include "EchoDispatcher.h"

namespace r7tool {

// Owns the dispatcher and the server; stopping is idempotent and the
// destructor stops a running server.
class EchoServer {
public:
    ~EchoServer();
    // port 0: one nobody uses, bound by the library (tcp/udp: the system's
    // pick; ipx/netbios: the first free one).
    // Returns null and sets error (a status name) when no server starts.
    // Says on standard error when the server runs fewer threads than asked.
    // timeout_ms > 0 bounds each receive and send of a stream connection;
    // with tls every tcp connection speaks TLS; limits and thread_limits
    // are the server's own (the library's defaults when not given); a tcp
    // server given a listening descriptor serves it (its port is then port)
    // instead of opening an endpoint.
    static std::unique_ptr<EchoServer> Start(int protocol, int port, int threads, std::string& error,
                                             int timeout_ms = 0,
                                             const ZELNetAccessSettings& access = ZELNetAccessSettings(),
                                             const ZELNetTlsSettings* tls = nullptr,
                                             const ZELNetServerLimits& limits = {},
                                             const ZELNetServerThreadLimits& thread_limits = {},
                                             int listening_socket = -1);

    int Protocol() const { return protocol_; }
    int Port() const { return port_; }
    // The network threads the server started with: the library gives a
    // datagram endpoint one, whatever it was asked for.
    int Threads() const { return server_->getReactorCount(); }
    ZELNetServer& Server() { return *server_; }
    // Stop status (0 or a status code); further calls return 0.
    int Stop();
    EchoTotals Totals() const { return dispatcher_->Totals(); }

private:
    EchoServer(int protocol, int port, int threads, int timeout_ms, const ZELNetAccessSettings& access,
               const ZELNetTlsSettings* tls, const ZELNetServerLimits& limits,
               const ZELNetServerThreadLimits& thread_limits, int listening_socket);
    int startOnce();

    int protocol_;
    int port_;
    int threads_;
    ZELNetAccessSettings access_;
    ZELNetServerLimits limits_;
    ZELNetServerThreadLimits thread_limits_;
    std::unique_ptr<EchoDispatcher> dispatcher_;
    ZELNetServer* server_ = nullptr;
    bool running_ = false;
    const ZELNetTlsSettings* tls_;
    int listening_socket_;
};

// "E_ZEL_CONNECT_FAILED (0x80043705)".
std::string StatusText(int status);

}  // namespace r7tool
