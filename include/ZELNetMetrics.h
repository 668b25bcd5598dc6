// Public: a server's thread statistics as Prometheus exposition text.
#pragma once

#include <string>

#include "R7NetExport.h"
#include "ZELNetServer.h"

// Replaces oText with the exposition text (format 0.0.4, which a host serves
// as "text/plain; version=0.0.4") of what the server's network threads
// publish now: r7net_threads, and per thread, labelled thread="0", "1"...
// in the order of GetThreadInfos, its state, its connections and the
// counters of ZELNetThreadCounters as r7net_thread_..._total; then the
// server's own figures (ZELNetGetServerFigures, ZELNetGetAccessCounts):
// r7net_memory_buffered_bytes, r7net_memory_budget_bytes,
// r7net_queued_reply_bytes, r7net_tls_handshakes_total{outcome},
// r7net_tls_handshake_failures_total{reason},
// r7net_request_duration_seconds (a histogram) and
// r7net_access_refusals_total{rule}, which count from the server's creation.
// A thread's counters start at zero when the thread starts, which a scraper
// reads as a counter reset. Safe from any thread while the server runs; E_POINTER for
// a null server, otherwise 0.
R7NET_API int ZELNetWriteMetrics(ZELNetServer* iServer, std::string& oText);
