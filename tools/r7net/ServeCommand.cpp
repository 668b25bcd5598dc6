// r7net serve: an echo host until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <r7net/Strings.h>
#include <r7net/ZELNetMetrics.h>
#include <r7net/ZELNetProtocol.h>
#include <r7net/ZELNetServedEndpoint.h>
#include <r7net/ZELNetSettings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

#include "AccessOptions.h"
#include "Commands.h"
#include "EchoServer.h"
#include "LibraryLog.h"
#include "MetricsEndpoint.h"
#include "Options.h"
#include "OutputFormat.h"
#include "ProcessMetrics.h"
#include "Protocol.h"
#include "ServeSignals.h"
#include "ServiceManager.h"
#include "SystemReason.h"
#include "TlsOptions.h"

namespace r7tool {

namespace {

// 8,192 clients in all by default: --max-threads defaults to the threads
// that many take. A peer holds a buffer, not a thread, so the threads are
// there for the connection slots; the library adds them as they fill and
// lets them go when idle.
constexpr long kDefaultCapacity = 8192;
// A thread's select set: 1,024 (where Linux's own FD_SETSIZE sits) lets 4
// threads, one per CPU of a small machine, hold 4,000 clients. With the
// design's 64, 512 busy clients already need 8 threads, which on 4 CPUs
// wait for each other's time slices: a reply then waits milliseconds.
constexpr long kDefaultConnectionsPerThread = 1024;
// How often the --stats timer is looked at between signals.
constexpr int kStatsCheckMs = 100;
// One peer address may hold a sixteenth of the 8,192 places, so that one
// source that connects and stalls (or keeps its connections alive) cannot
// take every place.
constexpr uint32_t kDefaultPerPeer = 512;
// A TLS client that has not finished its handshake by then gives its place
// back; shorter than --idle and --deadline, as an honest client needs a
// few round trips.
constexpr unsigned int kServeHandshakeTimeoutMs = 5000;

// The per-peer default applies where TCP has peers to count and neither the
// option nor the registry store said otherwise.
void applyPerPeerDefault(int protocol, const Options& options, ZELNetAccessSettings& access) {
    if (ZELCanonicalProtocol(protocol) != ZEL_PROTOCOL_TCP || options.Has("--max-connections-per-peer"))
        return;
    ZELNetSettingsState store;
    ZELNetReadSettings(store);
    for (const ZELNetSettingState& setting : store.settings)
        if (setting.key == "OstrelServer" && setting.name == "MaxConnectionsPerPeer" &&
            setting.origin != "default")
            return;
    access.max_connections_per_peer = kDefaultPerPeer;
}

void printThreadStats(ZELNetServer& server) {
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    server.GetThreadInfos(count, infos);
    for (int i = 0; i < count; ++i) {
        std::basic_ostringstream<char16_t> line;
        infos[i].Print(line);
        std::string text = KorBase::WideCharToMultiByte(line.str(), false);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!text.empty()) std::cout << "r7net: thread " << i << ": " << text << "\n";
    }
    if (infos != nullptr) ZELNetFreeThreadInfos(infos);
    std::cout.flush();
}

void printAccessStatistics(const ZELNetAccessSettings& access, ZELNetServer& server) {
    const std::string line = AccessStatistics(access, server);
    if (!line.empty()) std::cout << line << std::endl;
}

// "r7net: stopped; served 1 connection, 1 message, 5 bytes".
void printTotals(const char* when, const EchoTotals& totals) {
    std::cout << "r7net: " << when << " served " << Counted(totals.connections, "connection") << ", "
              << Counted(totals.messages, "message") << ", " << Counted(totals.bytes, "byte") << std::endl;
}

// The stream and datagram servers listen on --bind (an IPv6 address in
// brackets), else on every IPv4 address; the emulated protocols where a
// local client finds them.
std::string listenAddress(int protocol, const ZELNetAccessSettings& access) {
    const int canonical = ZELCanonicalProtocol(protocol);
    if (canonical != ZEL_PROTOCOL_TCP && canonical != ZEL_PROTOCOL_UDP) return LocalServerName(protocol);
    if (access.bind_address.empty()) return "0.0.0.0";
    const bool ipv6 = access.bind_address.find(':') != std::string::npos;
    return ipv6 ? "[" + access.bind_address + "]" : access.bind_address;
}

// The port a passed socket listens at; false when it is of neither IP family.
bool passedPort(int socket, int& port) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return false;
    if (bound.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    else if (bound.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    else
        return false;
    return true;
}

// What the server itself says it serves, not what the options asked for:
// the store may have added TLS or a bind address, and a port of 0 is
// known only once bound.
std::string startLine(int protocol, const ZELNetAccessSettings& asked, EchoServer& server) {
    ZELNetServedEndpoint served;
    if (ZELNetGetServedEndpoint(&server.Server(), served) != 0) {
        served.port = server.Port();
        served.access = asked;
    }
    std::string kind = ProtocolName(protocol);
    if (served.tls)
        kind += served.client_certificates_required ? "+tls (client certificates required)" : "+tls";
    const bool ipv6 = served.address.find(':') != std::string::npos;
    const std::string address = served.address.empty() ? listenAddress(protocol, served.access)
                                : ipv6                 ? "[" + served.address + "]"
                                                       : served.address;
    return "r7net: serving " + kind + " on port " + std::to_string(served.port) + " at " + address +
           " with " + Counted(static_cast<uint64_t>(server.Threads()), "thread") +
           AccessSummary(served.access);
}

std::unique_ptr<MetricsEndpoint> openMetrics(const Options& options, ZELNetServer& server) {
    if (!options.Has("--metrics")) return nullptr;
    std::unique_ptr<MetricsEndpoint> endpoint =
        MetricsEndpoint::Open(options.Text("--metrics", ""), [&server] {
            std::string text;
            ZELNetWriteMetrics(&server, text);
            return text + ProcessMetrics();
        });
    std::cout << "r7net: metrics on " << endpoint->Url() << std::endl;
    return endpoint;
}

}  // namespace

int RunServe(const Arguments& args) {
    const Options options(args,
                          Joined(Joined({{"--protocol", true},
                                         {"--port", true},
                                         {"--threads", true},
                                         {"--max-threads", true},
                                         {"--connections-per-thread", true},
                                         {"--stats", true},
                                         {"--timeout", true},
                                         {"--deadline", true},
                                         {"--idle", true},
                                         {"--memory", true},
                                         {"--metrics", true}},
                                        ServerTlsRules()),
                                 AccessOptionRules()),
                          false);
    const int protocol = ParseProtocol(options.Text("--protocol", "tcp"));
    ZELNetAccessSettings access = AccessSettingsOf(options);
    applyPerPeerDefault(protocol, options, access);
    const std::unique_ptr<ZELNetTlsSettings> tls = ServerTlsSettings(options);
    if (tls && tls->handshake_timeout_ms == 0) tls->handshake_timeout_ms = kServeHandshakeTimeoutMs;
    int port = static_cast<int>(options.Integer("--port", ZEL_DEFAULT_PORT, 0, 65535));
    const bool datagram = ZELIsDatagramProtocol(protocol);
    // Socket activation: the manager keeps the port open while serve restarts.
    const int passed_socket = ServiceManagerSocket();
    if (passed_socket >= 0) {
        if (ZELCanonicalProtocol(protocol) != ZEL_PROTOCOL_TCP)
            throw UsageError("the service manager passed a socket, which serves tcp only: not --protocol " +
                             ProtocolName(protocol));
        if (!passedPort(passed_socket, port))
            throw CommandFailure("the socket the service manager passed is no TCP socket of IPv4 or IPv6");
    }
    const int threads = static_cast<int>(options.Integer("--threads", datagram ? 1 : 2, 1, 64));
    const long per_thread =
        options.Integer("--connections-per-thread", kDefaultConnectionsPerThread, 1, 4096);
    const int max_threads = static_cast<int>(options.Integer(
        "--max-threads", std::max<long>(threads, (kDefaultCapacity + per_thread - 1) / per_thread), threads,
        1024));
    const long stats_ms = options.Duration("--stats", 0, 0, 86400000L, "s");
    // A peer that stalls in the middle of a message, or never reads its
    // answer, then costs its thread this long instead of holding it.
    const int timeout_ms = static_cast<int>(options.Duration("--timeout", 10000, 0, 86400000L, "s"));
    ZELNetServerLimits limits;
    // A peer that trickles a message, or connects and says nothing, then
    // costs a buffer for this long, and then nothing.
    limits.message_deadline_ms =
        static_cast<uint32_t>(options.Duration("--deadline", 30000, 0, 86400000L, "s"));
    // Whole seconds, rounded up: a short idle time-out must not mean none.
    limits.idle_timeout_seconds =
        static_cast<uint32_t>((options.Duration("--idle", 30000, 0, 86400000L, "s") + 999) / 1000);
    limits.memory_budget = static_cast<uint64_t>(options.Integer("--memory", 1024, 1, 1 << 20)) << 20;
    if (options.Has("--metrics")) MetricsEndpoint::ParseAddress(options.Text("--metrics", ""));
    ZELNetServerThreadLimits thread_limits;
    thread_limits.max_threads = static_cast<uint32_t>(max_threads);
    thread_limits.connections_per_thread = static_cast<uint32_t>(per_thread);

    // Before the server starts its threads, so that they inherit the mask
    // and the signals reach the wait below.
    BlockServeSignals();
    std::string error;
    std::unique_ptr<EchoServer> server;
    {
        const ToolReportsErrors reported_below;
        const SystemReason reason;
        server = EchoServer::Start(protocol, port, threads, error, timeout_ms, access, tls.get(), limits,
                                   thread_limits, passed_socket);
        const std::string tls_reason = reported_below.TlsReason();
        error += tls_reason.empty() ? reason.Suffix() : tls_reason;
    }
    if (!server) {
        const std::string hint = AccessAddressHint(access);
        if (error.compare(0, 17, "E_ZEL_BAD_ADDRESS") == 0 && !hint.empty()) error += " (" + hint + ")";
        throw CommandFailure("serve could not start " + ProtocolName(protocol) + ": " + error);
    }
    // Without "r7net: ", the status the service manager shows.
    const std::string serving = startLine(protocol, access, *server).substr(7);
    std::cout << "r7net: " << serving << (passed_socket >= 0 ? " (the service manager's socket)" : "")
              << std::endl;
    std::unique_ptr<MetricsEndpoint> metrics = openMetrics(options, server->Server());
    ServiceNotifier service_manager;
    service_manager.Ready(serving);

    auto next_stats = std::chrono::steady_clock::now() + std::chrono::milliseconds(stats_ms);
    for (ServeSignal signal = ServeSignal::None; signal != ServeSignal::Stop;
         signal = WaitForServeSignal(kStatsCheckMs)) {
        if (signal == ServeSignal::Statistics) {
            printThreadStats(server->Server());
            printTotals("so far", server->Totals());
            printAccessStatistics(access, server->Server());
        }
        if (signal == ServeSignal::Hangup)
            std::cout << "r7net: SIGHUP: serve has nothing to reload and goes on; SIGTERM stops it"
                      << std::endl;
        if (stats_ms > 0 && std::chrono::steady_clock::now() >= next_stats) {
            printThreadStats(server->Server());
            printAccessStatistics(access, server->Server());
            next_stats += std::chrono::milliseconds(stats_ms);
        }
    }

    service_manager.Stopping("stopping: closing every connection");
    metrics.reset();
    const int stop_status = server->Stop();
    printTotals("stopped;", server->Totals());
    printAccessStatistics(access, server->Server());
    if (stop_status != 0) {
        std::cerr << "r7net: stop gave " << StatusText(stop_status) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace r7tool
