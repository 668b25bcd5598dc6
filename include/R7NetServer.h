// Public: a running server of the library that owns itself, for the r7net face.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "NetInitializer.h"
#include "R7NetCallableDispatcher.h"
#include "R7NetErrorCode.h"
#include "R7NetProtocol.h"
#include "R7NetThreadStatistics.h"
#include "Strings.h"
#include "ZELNetAccess.h"
#include "ZELNetCloseObserver.h"
#include "ZELNetLastFailure.h"
#include "ZELNetServer.h"
#include "ZELNetServerLimits.h"
#include "ZELNetServerPort.h"
#include "ZELNetServerThreads.h"
#include "ZELNetThreadStatistics.h"
#include "ZELNetTls.h"

namespace r7net {

// TLS files and choices of a client or a server (ZELNetTls.h).
using TlsSettings = ZELNetTlsSettings;
// Bind address, allowed peers, connection limits of a server (ZELNetAccess.h).
using AccessSettings = ZELNetAccessSettings;
// Message deadline, idle seconds, memory budget of a server (ZELNetServerLimits.h).
using ServerLimits = ZELNetServerLimits;
// The most threads a server's pool grows to, and when added ones retire (ZELNetServerThreads.h).
using ServerThreadLimits = ZELNetServerThreadLimits;

// What a host gives a server in code before it starts; each one left unset
// leaves that part to the registry store, as for a server of the library's
// own API. The initializers let a host leave trailing members out of a
// braced list without a missing-initializer warning.
struct ServerOptions {
    // TLS on every TCP connection (ZELNetServerUseTls).
    std::optional<TlsSettings> tls = std::nullopt;
    // Bind address, allowed peers, connection limits (ZELNetSetAccessSettings).
    std::optional<AccessSettings> access = std::nullopt;
    // Message deadline, idle seconds, memory budget (ZELNetSetServerLimits).
    std::optional<ServerLimits> limits = std::nullopt;
    // The most network threads the pool grows to, the connections each
    // watches (64 unless raised), and when added ones retire
    // (ZELNetSetServerThreadLimits).
    std::optional<ServerThreadLimits> threads = std::nullopt;
};

// Owns a started ZELNetServer, its dispatcher and a NetInitializer, so that
// the library is up while it lives. Move-only; a moved-from or failed
// Server is empty: it reports nothing and does nothing. Destruction stops a
// running server, then deletes it. Call Stop and the destructor from a host
// thread, never from the handler.
class Server {
public:
    Server() noexcept = default;
    // Takes what other held; other is empty after.
    Server(Server&& other) noexcept { swap(other); }
    // Stops and deletes what this held, then takes what other held.
    Server& operator=(Server&& other) noexcept {
        Server gone(std::move(other));
        swap(gone);
        return *this;
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (running_) (void)server_->stop();
        delete server_;
    }

    // Creates and starts a server of `threads` network threads (a UDP server
    // runs one) calling handler(r7net::Connection&) for each message (see
    // CallableDispatcher; WithCloseHandler adds a close handler).
    // kAnyFreePort binds a port nobody uses (ZELNetSetServerAnyFreePort);
    // Port() says which. std::errc::invalid_argument for fewer than one
    // thread (the library would run a server that serves nobody). On
    // failure the result is empty and failure holds the code and what the
    // library knew of the reason (the system's error of a bind, the file of
    // a bad TLS setting).
    //
    // With options, each one set is given to the server before its start;
    // the first that the library refuses is the result, and nothing is
    // started: E_ZEL_TLS_BAD_SETTINGS for a TLS file that cannot be used,
    // E_ZEL_TLS_UNAVAILABLE in a library built without TLS. A bad bind
    // address fails the start itself.
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler,
                        const ServerOptions& options, Failure& failure) {
        using Dispatcher = CallableDispatcher<std::decay_t<Handler>>;
        Server server;
        server.net_ = std::make_unique<NetInitializer>();
        server.dispatcher_ = DispatcherHold(new Dispatcher(std::move(handler)), [](ZELNetDispatcher* held) {
            static_cast<Dispatcher*>(held)->Release();
        });
        Dispatcher* dispatcher = static_cast<Dispatcher*>(server.dispatcher_.get());
        failure = server.startOn(protocol, port, threads, options, dispatcher);
        return failure ? Server() : std::move(server);
    }
    // As above, with the code alone.
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler,
                        const ServerOptions& options, std::error_code& ec) {
        Failure failure;
        Server server = Start(protocol, port, threads, std::move(handler), options, failure);
        ec = failure.code;
        return server;
    }
    // Throws r7net::Error (a std::system_error) with the failure's code and detail.
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler,
                        const ServerOptions& options) {
        Failure failure;
        Server server = Start(protocol, port, threads, std::move(handler), options, failure);
        ThrowIfFailed(failure, "r7net::Server::Start");
        return server;
    }
    // As above, without options (everything from the registry store).
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler,
                        Failure& failure) {
        return Start(protocol, port, threads, std::move(handler), ServerOptions(), failure);
    }
    // As above, without options, with the code alone.
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler,
                        std::error_code& ec) {
        return Start(protocol, port, threads, std::move(handler), ServerOptions(), ec);
    }
    // As above, without options, throwing r7net::Error.
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler) {
        return Start(protocol, port, threads, std::move(handler), ServerOptions());
    }

    // Holds a server (started when made; stopped after Stop).
    explicit operator bool() const noexcept { return server_ != nullptr; }
    // Started and not stopped.
    bool Running() const noexcept { return running_; }
    // The port served (the one bound for kAnyFreePort); 0 when empty.
    std::uint16_t Port() const { return server_ ? static_cast<std::uint16_t>(server_->getPort()) : 0; }

    // Ends the network threads and closes every connection; E_ZEL_STOP_TIMEOUT
    // when threads still run after 180 s (they end by themselves). Success
    // when not running.
    std::error_code Stop() {
        if (!running_) return {};
        running_ = false;
        return ErrorCode(server_->stop());
    }

    // One record per running network thread; none before start, after Stop.
    std::vector<ThreadStatistics> Statistics() const {
        std::vector<ThreadStatistics> threads;
        if (!server_) return threads;
        int count = 0;
        ZELNetThreadInfo* infos = nullptr;
        ZELNetThreadCounters* counters = nullptr;
        ZELNetGetThreadStatistics(server_, count, infos, counters);
        const std::unique_ptr<ZELNetThreadInfo, void (*)(ZELNetThreadInfo*)> owned(infos,
                                                                                   ZELNetFreeThreadInfos);
        const std::unique_ptr<ZELNetThreadCounters, void (*)(ZELNetThreadCounters*)> owned_counters(
            counters, ZELNetFreeThreadCounters);
        for (int i = 0; i < count; ++i) {
            ThreadStatistics record;
            std::int32_t state = NET_THREAD_UNSET;
            infos[i].GetNetThreadInfo(state, record.connection_count, record.connection_index,
                                      record.socket_number, record.total_requests);
            record.state = static_cast<ZELNetThreadState>(state);
            record.counters = counters[i];
            threads.push_back(record);
        }
        return threads;
    }

    // Adds or releases network threads of a running server; otherwise the
    // next start uses the count. std::errc::invalid_argument above the count
    // the server was started with (nothing changes); E_ZEL_ADD_THREAD_FAILED
    // above 1 for a running UDP server.
    std::error_code SetThreadCount(int count) {
        if (!server_) return ErrorCode(E_ZEL_NOT_STARTED);
        const int status = server_->SetThreadCount(count);
        return status == ZEL_THREAD_COUNT_UNCHANGED ? std::make_error_code(std::errc::invalid_argument)
                                                    : ErrorCode(status);
    }

    // Membership of a UDP server in a multicast group, named by its dotted address.
    std::error_code JoinMulticastGroup(std::string_view group) {
        return server_ ? ErrorCode(server_->JoinMulticastGroup(wide(group))) : ErrorCode(E_ZEL_NOT_STARTED);
    }
    // Ends the membership JoinMulticastGroup began.
    std::error_code LeaveMulticastGroup(std::string_view group) {
        return server_ ? ErrorCode(server_->LeaveMulticastGroup(wide(group))) : ErrorCode(E_ZEL_NOT_STARTED);
    }

    // The library's own server, for what the face does not wrap; null when empty.
    ZELNetServer* Raw() const noexcept { return server_; }

private:
    using DispatcherHold = std::unique_ptr<ZELNetDispatcher, void (*)(ZELNetDispatcher*)>;

    static std::u16string wide(std::string_view text) {
        return KorBase::MultiByteToWideChar(std::string(text), false);
    }

    // The dispatcher is told of the closes the server makes by itself too.
    Failure startOn(Protocol protocol, std::uint16_t port, int threads, const ServerOptions& options,
                    ZELNetCloseObserver* observer) {
        if (threads < 1)
            return Failure{std::make_error_code(std::errc::invalid_argument), "no network thread"};
        try {
            server_ =
                ZELNetCreateServer(dispatcher_.get(), static_cast<int>(protocol), port, threads, nullptr);
        } catch (...) {
            // The factory throws only when the sockets layer cannot start.
            return Failure{ErrorCode(ZEL_UNKNOWN_EXCEPTION_CAUGHT), "the sockets layer did not start"};
        }
        int status = port == kAnyFreePort ? ZELNetSetServerAnyFreePort(server_) : 0;
        if (status == 0) status = apply(options);
        if (status == 0) status = ZELNetSetServerCloseObserver(server_, observer);
        if (status == 0) status = server_->start();
        running_ = status == 0;
        Failure failure{ErrorCode(status), {}};
        if (failure) (void)ZELNetGetServerLastFailure(server_, failure.detail);
        return failure;
    }

    // Only before start: a server that runs refuses them, and a started one
    // reads them at its next start.
    int apply(const ServerOptions& options) {
        int status = options.tls ? ZELNetServerUseTls(server_, *options.tls) : 0;
        if (status == 0 && options.access) status = ZELNetSetAccessSettings(server_, *options.access);
        if (status == 0 && options.limits) status = ZELNetSetServerLimits(server_, *options.limits);
        if (status == 0 && options.threads) status = ZELNetSetServerThreadLimits(server_, *options.threads);
        return status;
    }

    void swap(Server& other) noexcept {
        std::swap(net_, other.net_);
        std::swap(dispatcher_, other.dispatcher_);
        std::swap(server_, other.server_);
        std::swap(running_, other.running_);
    }

    // Declared first: the library stays up until the server and its
    // dispatcher are gone.
    std::unique_ptr<NetInitializer> net_;
    DispatcherHold dispatcher_{nullptr, [](ZELNetDispatcher*) {}};
    ZELNetServer* server_ = nullptr;
    bool running_ = false;
};

}  // namespace r7net
