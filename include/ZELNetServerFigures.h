// Public: what a whole server has in hand and has done, beside the per-thread counters: memory, TLS
// handshakes, request durations.
#pragma once

#include <cstdint>

#include "R7NetExport.h"
#include "ZELNetServer.h"

// The upper bounds, in microseconds, of the request duration buckets
// (cumulative, as Prometheus reads them); the last bucket, beyond the
// largest bound, holds the rest.
constexpr int kZELNetDurationBounds = 16;
constexpr uint64_t kZELNetDurationBoundsUs[kZELNetDurationBounds] = {
    10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 1000000, 10000000};

// Why TLS handshakes of accepted connections failed.
enum ZELNetHandshakeFailure {
    ZEL_HANDSHAKE_TIMEOUT = 0,      // the peer did not finish in time
    ZEL_HANDSHAKE_NETWORK = 1,      // the peer closed or the connection failed midway
    ZEL_HANDSHAKE_CERTIFICATE = 2,  // a certificate was missing, refused or unknown
    ZEL_HANDSHAKE_PROTOCOL = 3,     // no TLS, or no version or cipher in common
    ZEL_HANDSHAKE_OTHER = 4,
    ZEL_HANDSHAKE_FAILURE_KINDS = 5
};

// A snapshot; every count is since the server was made, across its starts.
struct ZELNetServerFigures {
    // Bytes the connections of the current run buffer (received and not yet
    // read, replies not yet sent), and the most they may.
    uint64_t memory_in_use = 0;
    uint64_t memory_limit = 0;
    // The part of memory_in_use that holds replies waiting for slow readers.
    uint64_t queued_reply_bytes = 0;
    uint64_t tls_handshakes_completed = 0;
    uint64_t tls_handshakes_failed[ZEL_HANDSHAKE_FAILURE_KINDS] = {};
    // Messages the host's Dispatch read whole, by how long the call that
    // read them took, from the whole message in memory to Dispatch's return:
    // request_duration_buckets[i] counts those within
    // kZELNetDurationBoundsUs[i] (and so every smaller bucket's too), the
    // last one all of them.
    uint64_t request_duration_buckets[kZELNetDurationBounds + 1] = {};
    uint64_t request_duration_sum_us = 0;
};

// Safe from any thread while the server exists. 0; E_POINTER for a null
// server or one the library did not make.
R7NET_API int ZELNetGetServerFigures(ZELNetServer* iServer, ZELNetServerFigures& oFigures);
