// r7net bench: closed-loop load with verified echoes.
#include <r7net/ZELNetProtocol.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "EchoClient.h"
#include "EchoServer.h"
#include "LatencyStats.h"
#include "LibraryLog.h"
#include "Options.h"
#include "OutputFormat.h"
#include "Protocol.h"
#include "SystemReason.h"
#include "TlsOptions.h"
#include "Version.h"

namespace r7tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReplyTimeoutMs = 5000;
// A run by request count ends after this long all the same.
constexpr auto kRequestModeLimit = std::chrono::minutes(10);
// The datagram echo reads at most this much at once.
constexpr size_t kDatagramLimit = 8192;
// One network thread of the server watches at most 64 connections.
constexpr long kConnectionsPerServerThread = 64;

// The checked options of one run. An empty host means that bench starts its own server; RunBench
// then fills in the host, port and thread count that server really has. For a remote server
// server_threads is 0, which printResult takes as the sign of one.
struct BenchPlan {
    int protocol = ZEL_PROTOCOL_TCP;
    std::string host;
    int port = 0;
    int connections = 4;
    double seconds = 3;
    long requests = 0;  // 0: run for `seconds`
    size_t size = 64;
    int blocks = 0;  // 0: plain frames
    int server_threads = 2;
    bool json = false;
    // Null: plain. The server's only for a server of this process.
    std::shared_ptr<ZELNetTlsSettings> client_tls;
    std::shared_ptr<ZELNetTlsSettings> server_tls;
};

// One worker's tally. Each worker thread writes its own, and RunBench adds them up after the
// joins, so no lock is needed.
struct WorkerResult {
    LatencyStats latency;
    uint64_t completed = 0;
    uint64_t errors = 0;
    uint64_t bytes = 0;
    std::string first_error;  // what went wrong with the first failed request
};

// Shared by the workers: when to stop, and how many requests are left.
struct BenchBudget {
    // Set before the workers start and only read by them, so it needs no atomic.
    Clock::time_point deadline;
    // May fall below zero, since every refused Take of a counted run before the deadline still
    // subtracts one; only the sign of the old value matters.
    std::atomic<long> remaining{0};
    bool counted = false;
    // Feeds the progress display. It rises for failed requests too, so the result is taken from
    // the WorkerResults instead.
    std::atomic<uint64_t> completed{0};
    // Claims one request before it is sent. With one left and two workers asking, the first sees 1
    // and goes on, the second sees 0 and stops. The deadline holds in both modes, but a request
    // already claimed runs to its end and is still counted.
    bool Take() {
        if (Clock::now() >= deadline) return false;
        return !counted || remaining.fetch_sub(1) > 0;
    }
};

// The request payload differs per connection and per request, so a stale
// or misrouted reply shows up as a mismatch.
std::string payloadFor(size_t size, int connection, uint64_t sequence, int block) {
    std::string payload(size, '\0');
    // The same four arguments give the same bytes, so the expected reply needs no other record
    // than the request itself.
    uint64_t state =
        (static_cast<uint64_t>(connection) << 40) ^ (sequence << 8) ^ static_cast<uint64_t>(block);
    for (char& c : payload) {
        // A linear congruential step modulo 2^64. The top byte is used because the low bits of
        // such a generator repeat after short periods.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>(state >> 56);
    }
    return payload;
}

// How a reply differs from its request: "reply of 60 bytes, expected 64,
// first difference at offset 0"; empty when they are the same.
std::string mismatch(const std::string& expected, const std::string& received) {
    // With equal strings out of the way, the loop below stops at a differing byte or at the end of
    // the shorter string. "abcd" answered by "abc" gives "reply of 3 bytes, expected 4, first
    // difference at offset 3".
    if (expected == received) return std::string();
    size_t offset = 0;
    while (offset < expected.size() && offset < received.size() && expected[offset] == received[offset])
        ++offset;
    return "reply of " + Counted(received.size(), "byte") + ", expected " + std::to_string(expected.size()) +
           ", first difference at offset " + std::to_string(offset);
}

// Compares the block counts first, which keeps received[b] in range below, then names the first
// block that differs.
std::string mismatch(const std::vector<std::string>& expected, const std::vector<std::string>& received) {
    if (expected.size() != received.size())
        return "reply of " + Counted(received.size(), "block") + ", expected " +
               std::to_string(expected.size());
    for (size_t b = 0; b < expected.size(); ++b) {
        const std::string difference = mismatch(expected[b], received[b]);
        if (!difference.empty()) return "block " + std::to_string(b) + ": " + difference;
    }
    return std::string();
}

// One request on one connection; false when the connection is no longer usable.
bool exchangeOnce(EchoClient& client, const BenchPlan& plan, int connection, uint64_t sequence,
                  WorkerResult& result) {
    // The time runs from before the payload is made until after the reply is compared, so the
    // latency holds that work as well as the round trip.
    const auto start = Clock::now();
    int status = 0;
    std::string difference;
    size_t bytes = 0;
    if (plan.blocks == 0) {
        const std::string payload = payloadFor(plan.size, connection, sequence, 0);
        std::string reply;
        status = client.ExchangeFrame(payload, reply);
        // The reply is compared only after a successful exchange; otherwise the status alone
        // explains the failure.
        if (status == 0) difference = mismatch(payload, reply);
        bytes = FrameBytes(payload);
    } else {
        std::vector<std::string> blocks;
        for (int b = 0; b < plan.blocks; ++b)
            blocks.push_back(payloadFor(plan.size, connection, sequence, b));
        std::vector<std::string> reply;
        status = client.ExchangeCollection(blocks, reply);
        if (status == 0) difference = mismatch(blocks, reply);
        bytes = CollectionBytes(blocks);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    if (status != 0 || !difference.empty()) {
        // The old value is tested, so only the first failure writes its text while later ones are
        // just counted. A failed request adds no bytes and no latency.
        if (result.errors++ == 0)
            result.first_error = "request " + std::to_string(sequence) + " on connection " +
                                 std::to_string(connection) + ": " +
                                 (status != 0 ? StatusText(status) : difference);
        // A stream out of step cannot be trusted for the next request; a
        // datagram connection goes on.
        return ZELIsDatagramProtocol(plan.protocol);
    }
    ++result.completed;
    // Request and reply were found equal, so the request's size counts once for each direction.
    result.bytes += 2 * bytes;
    result.latency.Add(static_cast<uint64_t>(elapsed));
    return true;
}

// Drives a slice of the connections in turn, one request at a time, so a worker has at most one
// request in flight. It ends when the budget refuses or when none of its connections is usable.
// first_index turns a place in the slice into a connection number unique in the run.
void runWorker(const BenchPlan& plan, std::vector<std::unique_ptr<EchoClient>>& clients, int first_index,
               BenchBudget& budget, WorkerResult& result) {
    // Broken connections are marked, not erased, so that the others keep their index and with it
    // their connection number.
    std::vector<bool> usable(clients.size(), true);
    uint64_t sequence = 0;
    for (;;) {
        bool any = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!usable[i]) continue;
            any = true;
            if (!budget.Take()) return;
            usable[i] = exchangeOnce(*clients[i], plan, first_index + static_cast<int>(i), sequence, result);
            // Relaxed order is enough for a number that is only displayed; nothing else is read on
            // the strength of it.
            budget.completed.fetch_add(1, std::memory_order_relaxed);
        }
        // Without this a worker whose connections have all failed would spin: the budget is not
        // asked for skipped connections, so the deadline would never be seen.
        if (!any) return;
        // One number serves a whole round; the connection number tells the requests of that round
        // apart.
        ++sequence;
    }
}

// What fits in one datagram of the echo: "pass --size 8188 or less".
std::string largestDatagramHint(const BenchPlan& plan) {
    // Shares the datagram among the blocks after taking off the collection header. With a 152-byte
    // header and 4 length bytes per block, 10 blocks leave 8040 / 10 - 4 = 800 bytes each.
    const size_t per_block = plan.blocks == 0 ? 1 : static_cast<size_t>(plan.blocks);
    const size_t room = kDatagramLimit - (plan.blocks == 0 ? 0 : CollectionBytes({}));
    // The comparison comes before the subtraction because these are unsigned: a share smaller than
    // the length field would wrap to a huge size.
    const size_t largest = room / per_block > FrameBytes("") ? room / per_block - FrameBytes("") : 0;
    if (largest == 0) return "pass fewer --collection-blocks";
    return "pass --size " + std::to_string(largest) + " or less";
}

BenchPlan readPlan(const Arguments& args) {
    const Options options(args,
                          Joined(Joined({{"--protocol", true},
                                         {"--host", true},
                                         {"--port", true},
                                         {"--connections", true},
                                         {"--seconds", true},
                                         {"--requests", true},
                                         {"--size", true},
                                         {"--collection-blocks", true},
                                         {"--threads", true},
                                         {"--json", false}},
                                        ClientTlsRules()),
                                 ServerTlsRules()),
                          false);
    BenchPlan plan;
    plan.protocol = ParseProtocol(options.Text("--protocol", "tcp"));
    plan.host = options.Text("--host", "");
    plan.port =
        static_cast<int>(options.Integer("--port", plan.host.empty() ? 0 : ZEL_DEFAULT_PORT, 0, 65535));
    plan.connections = static_cast<int>(options.Integer("--connections", 4, 1, 1024));
    if (options.Has("--seconds") && options.Has("--requests"))
        throw UsageError("give --seconds or --requests, not both");
    plan.seconds = static_cast<double>(options.Duration("--seconds", 3000, 100, 3600000, "s")) / 1000;
    plan.requests = options.Integer("--requests", 0, 1, 1000000000L);
    plan.size = static_cast<size_t>(options.Integer("--size", 64, 0, 100 * 1024 * 1024 - 4));
    plan.blocks = static_cast<int>(options.Integer("--collection-blocks", 0, 0, 10000));
    plan.server_threads =
        static_cast<int>(options.Integer("--threads", ZELIsDatagramProtocol(plan.protocol) ? 1 : 2, 1, 64));
    plan.json = options.Has("--json");
    // With --host the certificate is the client's; without, bench's own server's.
    plan.client_tls = ClientTlsSettings(options, !plan.host.empty());
    if (!plan.host.empty() && (options.Has("--tls-client-ca") || options.Has("--tls12")))
        throw UsageError("--tls-client-ca and --tls12 are for bench's own server, without --host");
    if (plan.host.empty()) plan.server_tls = ServerTlsSettings(options);
    if (plan.host.empty() && (plan.client_tls != nullptr) != (plan.server_tls != nullptr))
        throw UsageError("bench's own server speaks TLS with --tls and --tls-cert, --tls-key together");
    const size_t message =
        plan.blocks == 0
            ? FrameBytes(std::string(plan.size, '\0'))
            : CollectionBytes(std::vector<std::string>(plan.blocks, std::string(plan.size, '\0')));
    if (ZELIsDatagramProtocol(plan.protocol) && message > kDatagramLimit)
        throw UsageError("a udp request of " + std::to_string(message) + " bytes exceeds the " +
                         std::to_string(kDatagramLimit) +
                         "-byte datagram echo: " + largestDatagramHint(plan));
    if (plan.host.empty() && !ZELIsDatagramProtocol(plan.protocol) &&
        plan.connections > plan.server_threads * kConnectionsPerServerThread) {
        const long needed =
            (plan.connections + kConnectionsPerServerThread - 1) / kConnectionsPerServerThread;
        throw UsageError("--connections " + std::to_string(plan.connections) + " is more than --threads " +
                         std::to_string(plan.server_threads) + " serve (" +
                         std::to_string(kConnectionsPerServerThread) +
                         " connections per server thread): pass " + "--threads " + std::to_string(needed) +
                         ", or --connections " +
                         std::to_string(plan.server_threads * kConnectionsPerServerThread) + " or fewer");
    }
    if (!plan.host.empty() && plan.port == 0) throw UsageError("--port 0 needs no --host");
    if (!plan.host.empty()) {
        plan.host = CheckedServerName(plan.protocol, plan.host);
        plan.server_threads = 0;  // a server of someone else's
    }
    return plan;
}

// The value is built by the caller even when it is not shown, so it must be computable for an
// absent figure, such as quantiles of an empty LatencyStats.
std::string jsonOrNull(bool present, const std::string& value) { return present ? value : "null"; }

// The total is failures plus good replies. In a counted run it includes requests never sent,
// because RunBench has added those to the errors by then.
std::string failedRequests(const WorkerResult& total) {
    return Counted(total.errors, "request") + " of " + std::to_string(total.errors + total.completed) +
           " failed";
}

void printResult(const BenchPlan& plan, int client_threads, const WorkerResult& total, double elapsed_s) {
    // A zero elapsed time gives a rate of 0 instead of a division by zero. The megabytes are of
    // 1e6 bytes and count both directions.
    const double rate = elapsed_s > 0 ? static_cast<double>(total.completed) / elapsed_s : 0;
    const double mbps = elapsed_s > 0 ? static_cast<double>(total.bytes) / 1e6 / elapsed_s : 0;
    const LatencyStats& l = total.latency;
    // Latency of nothing is no figure: a run without one good reply shows none.
    const bool timed = l.Count() > 0;
    const bool own_server = plan.server_threads > 0;
    if (plan.json) {
        const auto us = [&](uint64_t ns) { return Fixed(static_cast<double>(ns) / 1e3, 1); };
        // One object on one line, with the same keys for every run: figures that do not apply are
        // null, not left out, so a reader need not test for missing keys.
        std::cout << "{\"protocol\":" << JsonString(ProtocolName(plan.protocol))
                  << ",\"payload_bytes\":" << plan.size << ",\"collection_blocks\":" << plan.blocks
                  << ",\"connections\":" << plan.connections << ",\"client_threads\":" << client_threads
                  << ",\"server_threads\":" << jsonOrNull(own_server, std::to_string(plan.server_threads))
                  << ",\"requests\":" << total.completed << ",\"errors\":" << total.errors
                  << ",\"first_error\":" << jsonOrNull(total.errors > 0, JsonString(total.first_error))
                  << ",\"error\":" << jsonOrNull(total.errors > 0, JsonString(failedRequests(total)))
                  << ",\"seconds\":" << Fixed(elapsed_s, 3) << ",\"requests_per_second\":" << Fixed(rate, 1)
                  << ",\"mb_per_second\":" << Fixed(mbps, 3) << ",\"latency_us\":"
                  << jsonOrNull(timed, "{\"p50\":" + us(l.Quantile(0.5)) + ",\"p90\":" + us(l.Quantile(0.9)) +
                                           ",\"p99\":" + us(l.Quantile(0.99)) + ",\"max\":" + us(l.Max()) +
                                           "}")
                  << ",\"version\":" << JsonString(ToolVersion())
                  << ",\"library_version\":" << JsonString(LibraryVersion()) << "}" << std::endl;
        return;
    }
    std::vector<std::vector<std::string>> rows = {
        {"protocol", ProtocolName(plan.protocol)},
        {"payload", plan.blocks == 0 ? Counted(plan.size, "byte")
                                     : Counted(static_cast<uint64_t>(plan.blocks), "block") + " of " +
                                           Counted(plan.size, "byte")},
        {"connections", std::to_string(plan.connections)},
        {"client threads", std::to_string(client_threads)},
        {"server threads", own_server ? std::to_string(plan.server_threads) : "(remote)"},
        {"requests", std::to_string(total.completed)},
        {"errors", std::to_string(total.errors)},
        {"seconds", Fixed(elapsed_s, 3)},
        {"requests/s", Fixed(rate, 1)},
        {"MB/s", Fixed(mbps, 3)}};
    // The table drops the latency rows where the JSON form would give null.
    if (timed) {
        rows.push_back({"latency p50", Milliseconds(l.Quantile(0.5))});
        rows.push_back({"latency p90", Milliseconds(l.Quantile(0.9))});
        rows.push_back({"latency p99", Milliseconds(l.Quantile(0.99))});
        rows.push_back({"latency max", Milliseconds(l.Max())});
    }
    std::cout << FormatTable({"measure", "value"}, rows);
    if (total.errors > 0) std::cout << "first error: " << total.first_error << std::endl;
}

// Runs on its own thread and writes to stderr, leaving stdout to the result. It looks at done
// between sleeps, so it may end up to about 250 ms after the flag is set.
void reportProgress(const BenchBudget& budget, const std::atomic<bool>& done) {
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::cerr << "\rr7net: bench " << budget.completed.load() << " requests" << std::flush;
    }
    // Returns to the start of the line and erases it, so that no rest of the counter stays in
    // front of the result.
    std::cerr << "\r\033[K" << std::flush;
}

}  // namespace

int RunBench(const Arguments& args) {
    BenchPlan plan = readPlan(args);
    // Every failure of a run is the tool's to name: a start, a connect, the
    // first bad reply.
    const ToolReportsErrors reported_below;
    std::unique_ptr<EchoServer> server;
    if (plan.host.empty()) {
        std::string error;
        const SystemReason reason;
        server = EchoServer::Start(plan.protocol, plan.port, plan.server_threads, error, 0,
                                   ZELNetAccessSettings(), plan.server_tls.get());
        if (!server)
            throw CommandFailure(
                "bench could not start a " + ProtocolName(plan.protocol) + " server: " + error +
                (reported_below.TlsReason().empty() ? reason.Suffix() : reported_below.TlsReason()) +
                (plan.port != 0 ? "; without --host, bench serves on --port itself: to "
                                  "measure a server already there, add --host"
                                : ""));
        plan.host = LocalServerName(plan.protocol);
        plan.port = server->Port();
        plan.server_threads = server->Threads();
    }

    const int threads = static_cast<int>(
        std::max(1u, std::min(static_cast<unsigned>(plan.connections), std::thread::hardware_concurrency())));
    std::vector<std::vector<std::unique_ptr<EchoClient>>> slices(threads);
    for (int c = 0; c < plan.connections; ++c) {
        int status = 0;
        const SystemReason reason;
        std::unique_ptr<EchoClient> client = EchoClient::Connect(
            plan.protocol, plan.host, plan.port, kReplyTimeoutMs, status, plan.client_tls.get());
        if (!client)
            throw CommandFailure(
                "bench connection " + std::to_string(c) + " to " + plan.host + " port " +
                std::to_string(plan.port) + " failed: " + StatusText(status) +
                (reported_below.TlsReason().empty() ? reason.Suffix() : reported_below.TlsReason()));
        slices[c % threads].push_back(std::move(client));
    }

    BenchBudget budget;
    budget.counted = plan.requests > 0;
    budget.remaining = plan.requests;
    const auto start = Clock::now();
    budget.deadline = budget.counted ? start + kRequestModeLimit
                                     : start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(plan.seconds));
    std::vector<WorkerResult> results(threads);
    std::vector<std::thread> workers;
    int first_index = 0;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(runWorker, std::cref(plan), std::ref(slices[t]), first_index, std::ref(budget),
                             std::ref(results[t]));
        first_index += static_cast<int>(slices[t].size());
    }
    std::atomic<bool> done{false};
    std::thread progress;
    if (isatty(STDERR_FILENO)) progress = std::thread(reportProgress, std::cref(budget), std::cref(done));
    for (std::thread& worker : workers) worker.join();
    const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    if (progress.joinable()) progress.join();

    WorkerResult total;
    for (const WorkerResult& r : results) {
        total.latency.Merge(r.latency);
        total.completed += r.completed;
        total.errors += r.errors;
        total.bytes += r.bytes;
        if (total.first_error.empty()) total.first_error = r.first_error;
    }
    // Requests a counted run never got to are lost, too.
    if (budget.counted && total.completed + total.errors < static_cast<uint64_t>(plan.requests))
        total.errors = static_cast<uint64_t>(plan.requests) - total.completed;
    slices.clear();
    printResult(plan, threads, total, elapsed_s);
    return total.errors == 0 ? 0 : 1;
}

}  // namespace r7tool
