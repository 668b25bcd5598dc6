#include "ZELNetMetrics.h"

#include <cstdint>
#include <vector>

#include "ZELNetThreadStatistics.h"

namespace {

struct ThreadSample {
    int32_t state = NET_THREAD_UNSET;
    int32_t connections = 0;
    ZELNetThreadCounters counters;
};

std::vector<ThreadSample> sampleThreads(ZELNetServer& iServer) {
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    ZELNetThreadCounters* counters = nullptr;
    ZELNetGetThreadStatistics(&iServer, count, infos, counters);
    std::vector<ThreadSample> samples(count > 0 ? static_cast<size_t>(count) : 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        int32_t index = 0, socket = 0, total = 0;
        infos[i].GetNetThreadInfo(samples[i].state, samples[i].connections, index, socket, total);
        samples[i].counters = counters[i];
    }
    ZELNetFreeThreadInfos(infos);
    ZELNetFreeThreadCounters(counters);
    return samples;
}

void family(std::string& ioText, const char* iName, const char* iType, const char* iHelp) {
    ioText += std::string("# HELP ") + iName + " " + iHelp + "\n# TYPE " + iName + " " + iType + "\n";
}

void sample(std::string& ioText, const char* iName, const std::string& iLabels, uint64_t iValue) {
    ioText += std::string(iName) + "{" + iLabels + "} " + std::to_string(iValue) + "\n";
}

std::string threadLabel(size_t iThread) { return "thread=\"" + std::to_string(iThread) + "\""; }

struct StateName {
    int32_t state;
    const char* name;
};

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

}  // namespace

int ZELNetWriteMetrics(ZELNetServer* iServer, std::string& oText) {
    if (iServer == nullptr) return E_POINTER;
    const std::vector<ThreadSample> threads = sampleThreads(*iServer);
    std::string text;
    family(text, "r7net_threads", "gauge", "Network threads the server runs.");
    text += "r7net_threads " + std::to_string(threads.size()) + "\n";
    family(text, "r7net_thread_state", "gauge", "1 for the state the thread is in, 0 for the others.");
    for (size_t t = 0; t < threads.size(); ++t)
        for (const StateName& state : kStates)
            sample(text, "r7net_thread_state", threadLabel(t) + ",state=\"" + state.name + "\"",
                   threads[t].state == state.state ? 1 : 0);
    family(text, "r7net_thread_connections", "gauge", "Connections the thread holds.");
    for (size_t t = 0; t < threads.size(); ++t)
        sample(text, "r7net_thread_connections", threadLabel(t),
               threads[t].connections > 0 ? static_cast<uint64_t>(threads[t].connections) : 0);
    for (const CounterFamily& counter : kCounters) {
        family(text, counter.name, "counter", counter.help);
        for (size_t t = 0; t < threads.size(); ++t)
            sample(text, counter.name, threadLabel(t), threads[t].counters.*counter.counter);
    }
    family(text, "r7net_thread_closed_connections_total", "counter",
           "Connections the thread closed, by reason: its dispatcher asked, idle, select failed, or the "
           "reason the label names.");
    for (size_t t = 0; t < threads.size(); ++t)
        for (const CloseReason& reason : kCloseReasons)
            sample(text, "r7net_thread_closed_connections_total",
                   threadLabel(t) + ",reason=\"" + reason.reason + "\"", threads[t].counters.*reason.counter);
    oText.swap(text);
    return 0;
}
