// Public: a running server of the library that owns itself, for the r7net face.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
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
#include "ZELNetServer.h"
#include "ZELNetServerLimits.h"
#include "ZELNetServerThreads.h"
#include "ZELNetThreadStatistics.h"

namespace r7net {

// What a host gives a server in code before it starts; each one left unset
// leaves that part to the registry store, as for a server of the library's
// own API. The initializers let a host leave trailing members out of a
// braced list without a missing-initializer warning.
struct ServerOptions {
    // TLS on every TCP connection (ZELNetServerUseTls).
    std::optional<ZELNetTlsSettings> tls = std::nullopt;
    // Bind address, allowed peers, connection limits (ZELNetSetAccessSettings).
    std::optional<ZELNetAccessSettings> access = std::nullopt;
    // Message deadline, idle seconds, memory budget (ZELNetSetServerLimits).
    std::optional<ZELNetServerLimits> limits = std::nullopt;
    // The most network threads the pool grows to, 64 connections each, and
    // when added ones retire (ZELNetSetServerThreadLimits).
    std::optional<ZELNetServerThreadLimits> threads = std::nullopt;
};

// Owns a started ZELNetServer, its dispatcher and a NetInitializer, so that
// the library is up while it lives. Move-only; a moved-from or failed
// Server is empty: it reports nothing and does nothing. Destruction stops a
// running server, then deletes it. Call Stop and the destructor from a host
// thread, never from the handler.
class Server {
public:
    Server() noexcept = default;
    Server(Server&& other) noexcept { swap(other); }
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
    // runs one) calling handler(r7net::Connection&) for each connection with
    // input (see CallableDispatcher). kAnyFreePort picks a port nobody uses:
    // a random one of 49152 to 65535 (IPX: 16384 to 65535, NetBIOS: 1 to
    // 255, the part of a port its names hold), tried again while the port
    // proves taken, up to 64 times; Port() says which it got. A UDP server
    // binds with address reuse, so another such server on the same port goes
    // unseen; it is rare among 16384 ports. std::errc::invalid_argument for
    // fewer than one thread (the library would run a server that serves
    // nobody). On failure ec is set and the result is empty.
    //
    // With options, each one set is given to the server before its start (to
    // each server tried, for kAnyFreePort); the first that the library
    // refuses is the result, and nothing is started: E_ZEL_TLS_BAD_SETTINGS
    // for a TLS file that cannot be used, E_ZEL_TLS_UNAVAILABLE in a library
    // built without TLS. A bad bind address fails the start itself.
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler,
                        const ServerOptions& options, std::error_code& ec) {
        using Dispatcher = CallableDispatcher<std::decay_t<Handler>>;
        Server server;
        server.net_ = std::make_unique<NetInitializer>();
        server.dispatcher_ = DispatcherHold(new Dispatcher(std::move(handler)), [](ZELNetDispatcher* held) {
            static_cast<Dispatcher*>(held)->Release();
        });
        ec = server.startOnFirstFreePort(protocol, port, threads, options);
        return ec ? Server() : std::move(server);
    }
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler,
                        const ServerOptions& options) {
        std::error_code ec;
        Server server = Start(protocol, port, threads, std::move(handler), options, ec);
        ThrowIfFailed(ec, "r7net::Server::Start");
        return server;
    }
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler,
                        std::error_code& ec) {
        return Start(protocol, port, threads, std::move(handler), ServerOptions(), ec);
    }
    template <class Handler>
    static Server Start(Protocol protocol, std::uint16_t port, int threads, Handler handler) {
        return Start(protocol, port, threads, std::move(handler), ServerOptions());
    }

    explicit operator bool() const noexcept { return server_ != nullptr; }
    bool Running() const noexcept { return running_; }
    // The port served (the one picked for kAnyFreePort); 0 when empty.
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
        return status == kNothingChanged ? std::make_error_code(std::errc::invalid_argument)
                                         : ErrorCode(status);
    }

    // Membership of a UDP server in a multicast group, named by its dotted address.
    std::error_code JoinMulticastGroup(std::string_view group) {
        return server_ ? ErrorCode(server_->JoinMulticastGroup(wide(group))) : ErrorCode(E_ZEL_NOT_STARTED);
    }
    std::error_code LeaveMulticastGroup(std::string_view group) {
        return server_ ? ErrorCode(server_->LeaveMulticastGroup(wide(group))) : ErrorCode(E_ZEL_NOT_STARTED);
    }

    // The library's own server, for what the face does not wrap; null when empty.
    ZELNetServer* Raw() const noexcept { return server_; }

private:
    using DispatcherHold = std::unique_ptr<ZELNetDispatcher, void (*)(ZELNetDispatcher*)>;

    static constexpr int kNothingChanged = 1;
    static constexpr int kFreePortAttempts = 64;

    static std::u16string wide(std::string_view text) {
        return KorBase::MultiByteToWideChar(std::string(text), false);
    }

    // TCP and UDP ports from the dynamic range; an IPX socket number from
    // above the well-known ones.
    static std::uint16_t candidatePort(Protocol protocol, std::mt19937& random) {
        const int kind = ZELCanonicalProtocol(static_cast<int>(protocol));
        const int lowest = kind == ZEL_PROTOCOL_NETBIOS ? 1 : kind == ZEL_PROTOCOL_IPX_SPX ? 0x4000 : 49152;
        const int highest = kind == ZEL_PROTOCOL_NETBIOS ? 0xFF : 0xFFFF;
        return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(lowest, highest)(random));
    }

    // A port another server took between its bind and listen shows as a
    // failed listen: both bound with address reuse.
    static bool portTaken(int status) {
        return status == E_ZEL_PORT_IN_USE || status == E_ZEL_BIND_FAILED || status == E_ZEL_LISTEN_FAILED;
    }

    std::error_code startOnFirstFreePort(Protocol protocol, std::uint16_t port, int threads,
                                         const ServerOptions& options) {
        if (threads < 1) return std::make_error_code(std::errc::invalid_argument);
        if (port != kAnyFreePort) return ErrorCode(startOn(protocol, port, threads, options));
        std::mt19937 random(std::random_device{}());
        int status = E_ZEL_PORT_IN_USE;
        for (int attempt = 0; attempt < kFreePortAttempts && portTaken(status); ++attempt)
            status = startOn(protocol, candidatePort(protocol, random), threads, options);
        return ErrorCode(status);
    }

    int startOn(Protocol protocol, std::uint16_t port, int threads, const ServerOptions& options) {
        delete server_;
        server_ = nullptr;
        try {
            server_ =
                ZELNetCreateServer(dispatcher_.get(), static_cast<int>(protocol), port, threads, nullptr);
        } catch (...) {
            // The factory throws only when the sockets layer cannot start.
            return ZEL_UNKNOWN_EXCEPTION_CAUGHT;
        }
        int status = apply(options);
        if (status == 0) status = server_->start();
        running_ = status == 0;
        return status;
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
