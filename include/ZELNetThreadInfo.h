// Public: what one network thread of a server is doing.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

#include "R7NetExport.h"
#include "ZELThreadInfo.h"

enum ZELNetThreadState : int32_t {
    NET_THREAD_UNSET = -1,
    NET_THREAD_STARTING = 0,
    NET_THREAD_WAITING_FOR_ACCEPT = 1,
    NET_THREAD_LISTENING_WITH_ACCEPT = 2,
    NET_THREAD_LISTENING = 3,
    NET_THREAD_NEW_CONNECTION = 4,
    NET_THREAD_PROCESSING_INPUT = 5,
};

// What one network thread has done since it started, for monitoring; not
// part of the record below, whose layout hosts built against it rely on,
// but handed out beside it (ZELNetGetThreadStatistics,
// <r7net/ZELNetThreadStatistics.h>). The counters only grow while the
// thread runs; a thread that is released takes its counts with it. Every
// field is a uint64_t.
struct ZELNetThreadCounters {
    uint64_t accepted_connections = 0;
    // accept() failed: out of descriptors or memory, or the peer gave up.
    uint64_t accept_failures = 0;
    // Calls of the dispatcher, and the messages it read whole in them (a
    // call that found the peer gone read none).
    uint64_t dispatches = 0;
    uint64_t dispatched_requests = 0;
    // Bytes the thread moved for its connections: read ahead, sent from
    // their queues, or in Dispatch (TLS: the host's bytes, not the records).
    uint64_t received_bytes = 0;
    uint64_t sent_bytes = 0;
    // Connections the thread closed: the dispatcher returned non-zero, the
    // connection was idle past its time-out, or select reported it failed.
    uint64_t closed_by_dispatcher = 0;
    uint64_t closed_idle = 0;
    uint64_t closed_on_error = 0;
    // Every other close, each counted once by its reason, so that the
    // accepted connections less every closed_ counter are those open: the
    // peer hung up or reset; the host called Close; a message past its
    // deadline; a partial message that stood still for the receive
    // time-out; a queued reply that stood still for the send time-out or
    // moved below its minimum rate; a frame length out of range, a bad
    // block length, a collection past its cap; a message larger than the
    // memory budget or the largest partial one of a spent budget; memory
    // refused; a peer the access settings turned away; a TLS handshake that
    // failed or ran past its time-out.
    uint64_t closed_by_peer = 0;
    uint64_t closed_by_host = 0;
    uint64_t closed_deadline = 0;
    uint64_t closed_receive_timeout = 0;
    uint64_t closed_send_timeout = 0;
    uint64_t closed_bad_length = 0;
    uint64_t closed_bad_block = 0;
    uint64_t closed_past_cap = 0;
    uint64_t closed_budget = 0;
    uint64_t closed_refused_allocation = 0;
    uint64_t closed_refused_peer = 0;
    uint64_t closed_tls = 0;
};

// Written by its network thread while others copy it: each field is one
// 32-bit value read and written whole (a reader may see fields of two
// updates together). The layout stays as hosts built against this library
// version know it (56 bytes on x86-64, the five fields after the base's):
// GetThreadInfos hands out an array that a host steps by that size.
class R7NET_API ZELNetThreadInfo : public ZELThreadInfo {
public:
    ZELNetThreadInfo();
    ZELNetThreadInfo(int32_t iState, int32_t iConnectionCount, int32_t iConnectionIndex,
                     int32_t iSocketNumber, int32_t iTotalRequests);
    ZELNetThreadInfo(const ZELNetThreadInfo& other);
    ZELNetThreadInfo& operator=(const ZELNetThreadInfo& other);

    void SetNetThreadInfo(int32_t iState, int32_t iConnectionCount, int32_t iConnectionIndex,
                          int32_t iSocketNumber, int32_t iTotalRequests);
    void GetNetThreadInfo(int32_t& oState, int32_t& oConnectionCount, int32_t& oConnectionIndex,
                          int32_t& oSocketNumber, int32_t& oTotalRequests) const;

    // Copying a record (CopyThreadInfo, assignment, the copy constructor)
    // copies the five fields, never the base's fields.
    int32_t CopyThreadInfo(ZELThreadInfo* iSource) override;
    int32_t NextThreadInfo(ZELThreadInfo** oInfo, int iIndex) override;
    // One line ending in a line break, e.g. "Connections =2: Listening.";
    // nothing for an unset state. Works on any basic_ostream<char16_t>,
    // which has no numeric facets by default (numbers are formatted here).
    void Print(std::basic_ostream<char16_t>& os) override;

private:
    std::atomic<int32_t> state;
    std::atomic<int32_t> connection_count;
    std::atomic<int32_t> connection_index;
    std::atomic<int32_t> socket_number;
    std::atomic<int32_t> total_requests;
};

// Frees the block that ZELNetServer::GetThreadInfos handed out.
R7NET_API void ZELNetFreeThreadInfos(ZELNetThreadInfo* iInfos);
