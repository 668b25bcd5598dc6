/*
 * Renders a running server's figures as Prometheus text. ZELNetWriteMetrics samples the threads
 * once, then appends one metric family after another to a local string, each header directly
 * followed by its samples. Per-thread families are driven by constant tables that pair a label or
 * name with a state or a counter member. Server-wide figures and access refusals come last, and
 * each group is left out when its getter returns a nonzero status.
 */
#include "ZELNetMetrics.h"

#include <cstdint>
#include <vector>

#include "ZELNetAccess.h"
#include "ZELNetServerFigures.h"
#include "ZELNetThreadStatistics.h"

namespace {

struct ThreadSample {
    int32_t state = NET_THREAD_UNSET;
    int32_t connections = 0;
    ZELNetThreadCounters counters;
};

// Joins two parallel arrays, records and counters, into one vector by index. Both arrays are
// handed back before returning, so the text is built from copies alone. A count that stays 0, or
// is negative, gives an empty vector.
std::vector<ThreadSample> sampleThreads(ZELNetServer& iServer) {
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    ZELNetThreadCounters* counters = nullptr;
    ZELNetGetThreadStatistics(&iServer, count, infos, counters);
    std::vector<ThreadSample> samples(count > 0 ? static_cast<size_t>(count) : 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Required by the getter's signature; the metrics don't use these three.
        int32_t index = 0, socket = 0, total = 0;
        infos[i].GetNetThreadInfo(samples[i].state, samples[i].connections, index, socket, total);
        samples[i].counters = counters[i];
    }
    ZELNetFreeThreadInfos(infos);
    ZELNetFreeThreadCounters(counters);
    return samples;
}

// iHelp goes in unescaped, so it must hold no backslash or line break. Call it once per family,
// before that family's samples.
void family(std::string& ioText, const char* iName, const char* iType, const char* iHelp) {
    ioText += std::string("# HELP ") + iName + " " + iHelp + "\n# TYPE " + iName + " " + iType + "\n";
}

// iLabels is the finished list without braces: thread="0" with value 7 ends the line in
// {thread="0"} 7. Nothing is escaped here, so callers pass only literals and digits.
void sample(std::string& ioText, const char* iName, const std::string& iLabels, uint64_t iValue) {
    ioText += std::string(iName) + "{" + iLabels + "} " + std::to_string(iValue) + "\n";
}

// The number is the position in this sample, counted from 0, not an identifier of the thread.
std::string threadLabel(size_t iThread) { return "thread=\"" + std::to_string(iThread) + "\""; }

struct StateName {
    int32_t state;
    const char* name;
};

// A thread whose state has no row here shows 0 in all of its state samples.
constexpr StateName kStates[] = {
    {NET_THREAD_STARTING, "starting"},
    {NET_THREAD_WAITING_FOR_ACCEPT, "waiting_for_accept"},
    {NET_THREAD_LISTENING_WITH_ACCEPT, "listening_with_accept"},
    {NET_THREAD_LISTENING, "listening"},
    {NET_THREAD_NEW_CONNECTION, "new_connection"},
    {NET_THREAD_PROCESSING_INPUT, "processing_input"},
};

struct CounterFamily {
    const char* name;
    const char* help;
    // A pointer to member lets one loop read a different counter for each table row, so a new row
    // is enough to export another counter.
    uint64_t ZELNetThreadCounters::*counter;
};

constexpr CounterFamily kCounters[] = {
    {"r7net_thread_accepted_connections_total", "Connections the thread accepted.",
     &ZELNetThreadCounters::accepted_connections},
    {"r7net_thread_accept_failures_total", "Accepts that failed on the thread.",
     &ZELNetThreadCounters::accept_failures},
    {"r7net_thread_dispatches_total", "Calls of the dispatcher.", &ZELNetThreadCounters::dispatches},
    {"r7net_thread_requests_total", "Messages the dispatcher read whole.",
     &ZELNetThreadCounters::dispatched_requests},
    {"r7net_thread_received_bytes_total", "Bytes the thread received for its connections.",
     &ZELNetThreadCounters::received_bytes},
    {"r7net_thread_sent_bytes_total", "Bytes the thread sent for its connections.",
     &ZELNetThreadCounters::sent_bytes},
};

struct CloseReason {
    const char* reason;
    uint64_t ZELNetThreadCounters::*counter;
};

constexpr CloseReason kCloseReasons[] = {
    {"dispatcher", &ZELNetThreadCounters::closed_by_dispatcher},
    {"idle", &ZELNetThreadCounters::closed_idle},
    {"error", &ZELNetThreadCounters::closed_on_error},
    {"peer", &ZELNetThreadCounters::closed_by_peer},
    {"host", &ZELNetThreadCounters::closed_by_host},
    {"deadline", &ZELNetThreadCounters::closed_deadline},
    {"receive_timeout", &ZELNetThreadCounters::closed_receive_timeout},
    {"send_timeout", &ZELNetThreadCounters::closed_send_timeout},
    {"bad_length", &ZELNetThreadCounters::closed_bad_length},
    {"bad_block", &ZELNetThreadCounters::closed_bad_block},
    {"past_cap", &ZELNetThreadCounters::closed_past_cap},
    {"budget", &ZELNetThreadCounters::closed_budget},
    {"refused_allocation", &ZELNetThreadCounters::closed_refused_allocation},
    {"refused_peer", &ZELNetThreadCounters::closed_refused_peer},
    {"tls", &ZELNetThreadCounters::closed_tls},
};

// Whole microseconds as seconds in plain decimals ("0.00025", "2.5", "10"):
// what Prometheus reads as a bucket bound and shows as written.
std::string seconds(uint64_t iMicroseconds) {
    // Traced for 250: the whole part is "0", the fraction "250" is padded to "000250" and trimmed
    // to "00025", giving "0.00025".
    std::string text = std::to_string(iMicroseconds / 1000000);
    const uint64_t fraction = iMicroseconds % 1000000;
    // Without this return a whole number of seconds would have all its digits trimmed and end in a
    // bare point, as in "10.".
    if (fraction == 0) return text;
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros that to_string drops. The fraction is at most 999999, so the
    // subtraction can't wrap.
    digits.insert(0, 6 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    return text + "." + digits;
}

void gauge(std::string& ioText, const char* iName, const char* iHelp, uint64_t iValue) {
    family(ioText, iName, "gauge", iHelp);
    ioText += std::string(iName) + " " + std::to_string(iValue) + "\n";
}

// Indexed by failure kind, so the order must match tls_handshakes_failed. Raising the number of
// kinds without adding a name leaves a null pointer here, which writeServerFigures would append to
// a string.
constexpr const char* kHandshakeFailures[ZEL_HANDSHAKE_FAILURE_KINDS] = {"timeout", "network", "certificate",
                                                                         "protocol", "other"};

void writeServerFigures(std::string& ioText, ZELNetServer& iServer) {
    ZELNetServerFigures figures;
    if (ZELNetGetServerFigures(&iServer, figures) != 0) return;
    gauge(ioText, "r7net_memory_buffered_bytes",
          "Bytes all connections buffer now: input not yet read and replies not yet sent.",
          figures.memory_in_use);
    gauge(ioText, "r7net_memory_budget_bytes", "The most all connections may buffer together.",
          figures.memory_limit);
    gauge(ioText, "r7net_queued_reply_bytes", "Bytes of replies waiting for peers that read slowly.",
          figures.queued_reply_bytes);
    // Summed from the kinds, so the "failed" outcome equals the total of the reasons written below
    // it.
    uint64_t failed = 0;
    for (uint64_t count : figures.tls_handshakes_failed) failed += count;
    family(ioText, "r7net_tls_handshakes_total", "counter",
           "TLS handshakes of accepted connections, by outcome.");
    sample(ioText, "r7net_tls_handshakes_total", "outcome=\"completed\"", figures.tls_handshakes_completed);
    sample(ioText, "r7net_tls_handshakes_total", "outcome=\"failed\"", failed);
    family(ioText, "r7net_tls_handshake_failures_total", "counter",
           "Failed TLS handshakes, by reason: timeout, network, certificate, protocol or other.");
    for (int kind = 0; kind < ZEL_HANDSHAKE_FAILURE_KINDS; ++kind)
        sample(ioText, "r7net_tls_handshake_failures_total",
               std::string("reason=\"") + kHandshakeFailures[kind] + "\"",
               figures.tls_handshakes_failed[kind]);
    family(ioText, "r7net_request_duration_seconds", "histogram",
           "Time from a whole message in memory to the end of the Dispatch that read it.");
    // Counts are written as they come, with no running sum. Prometheus reads an le bucket as every
    // request up to that bound, so they have to be cumulative already.
    for (int bound = 0; bound < kZELNetDurationBounds; ++bound)
        sample(ioText, "r7net_request_duration_seconds_bucket",
               "le=\"" + seconds(kZELNetDurationBoundsUs[bound]) + "\"",
               figures.request_duration_buckets[bound]);
    // One slot past the last bound holds the +Inf bucket. It also serves as _count, since the
    // format wants the two equal.
    const uint64_t requests = figures.request_duration_buckets[kZELNetDurationBounds];
    sample(ioText, "r7net_request_duration_seconds_bucket", "le=\"+Inf\"", requests);
    ioText += "r7net_request_duration_seconds_sum " + seconds(figures.request_duration_sum_us) + "\n";
    ioText += "r7net_request_duration_seconds_count " + std::to_string(requests) + "\n";
}

void writeAccessRefusals(std::string& ioText, ZELNetServer& iServer) {
    ZELNetAccessCounts counts;
    if (ZELNetGetAccessCounts(&iServer, counts) != 0) return;
    family(ioText, "r7net_access_refusals_total", "counter",
           "Connections and datagrams refused, by the access rule that refused them.");
    sample(ioText, "r7net_access_refusals_total", "rule=\"allowed_peers\"", counts.not_allowed);
    sample(ioText, "r7net_access_refusals_total", "rule=\"max_connections\"", counts.over_max_connections);
    sample(ioText, "r7net_access_refusals_total", "rule=\"max_connections_per_peer\"",
           counts.over_max_per_peer);
    sample(ioText, "r7net_access_refusals_total", "rule=\"proxy_header\"", counts.bad_proxy_header);
}

}  // namespace

// A null server returns E_POINTER and leaves oText untouched. Otherwise the result is 0, even when
// a server-wide group was left out.
int ZELNetWriteMetrics(ZELNetServer* iServer, std::string& oText) {
    if (iServer == nullptr) return E_POINTER;
    // Sampled once, so all thread families agree on the number of threads and their labels.
    const std::vector<ThreadSample> threads = sampleThreads(*iServer);
    std::string text;
    family(text, "r7net_threads", "gauge", "Network threads the server runs.");
    text += "r7net_threads " + std::to_string(threads.size()) + "\n";
    family(text, "r7net_thread_state", "gauge", "1 for the state the thread is in, 0 for the others.");
    // Six samples per thread, so two threads give twelve lines, with at most one 1 for each
    // thread.
    for (size_t t = 0; t < threads.size(); ++t)
        for (const StateName& state : kStates)
            sample(text, "r7net_thread_state", threadLabel(t) + ",state=\"" + state.name + "\"",
                   threads[t].state == state.state ? 1 : 0);
    family(text, "r7net_thread_connections", "gauge", "Connections the thread holds.");
    // A negative count is written as 0; cast to unsigned, -1 would become 18446744073709551615.
    for (size_t t = 0; t < threads.size(); ++t)
        sample(text, "r7net_thread_connections", threadLabel(t),
               threads[t].connections > 0 ? static_cast<uint64_t>(threads[t].connections) : 0);
    // Threads are the inner loop because a family's samples must stay together under its header.
    for (const CounterFamily& counter : kCounters) {
        family(text, counter.name, "counter", counter.help);
        for (size_t t = 0; t < threads.size(); ++t)
            sample(text, counter.name, threadLabel(t), threads[t].counters.*counter.counter);
    }
    family(text, "r7net_thread_closed_connections_total", "counter",
           "Connections the thread closed, by reason: its dispatcher asked, idle, select failed, or the "
           "reason the label names.");
    // Zero counts are written too, so each reason's series exists before its first close.
    for (size_t t = 0; t < threads.size(); ++t)
        for (const CloseReason& reason : kCloseReasons)
            sample(text, "r7net_thread_closed_connections_total",
                   threadLabel(t) + ",reason=\"" + reason.reason + "\"", threads[t].counters.*reason.counter);
    writeServerFigures(text, *iServer);
    writeAccessRefusals(text, *iServer);
    // Swapped in last, so an exception while the text is built leaves the caller's string as it
    // was; earlier content is replaced, not extended.
    oText.swap(text);
    return 0;
}
