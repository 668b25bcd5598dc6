// Internal: a buffered server connection's one queue of reply bytes, beneath its block stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ByteQueue.h"

class ConnectionPath;
class MemoryBudget;

// What the network thread reads of a reply queue without taking its lock,
// so that it never waits for a host thread's write: what is queued (with
// the ciphertext TLS holds of earlier sends), and since when that has not
// moved. Written by the queue alone.
struct ReplyGauge {
    std::atomic<uint64_t> queued{0};
    std::atomic<int64_t> moved_ms{0};
};

// Every writer appends here and whatever sends from it consumes exactly
// what the socket took. A run written during Dispatch goes out as far as
// the socket takes it at once and the rest is queued, the write reporting
// success: charged to the budget while it and kOutputLimit allow, and held
// uncharged past them (the host had the bytes already), so the network
// thread never waits on a peer. A run from a host thread outside Dispatch
// waits, as the design's blocking write does: the queue and then the run
// go out on the calling thread, which returns once they are on the socket
// or with the send time-out's status. Not thread-safe: the connection's
// write lock serialises every call.
class ReplyQueue {
public:
    // The most reply bytes a queue keeps charged for a slow reader.
    static constexpr uint64_t kOutputLimit = uint64_t{128} << 20;

    // ioPath: what the queue sends through; iGauge: where it shows its
    // figures; iPeerText names the peer in the record of a refused run.
    ReplyQueue(ConnectionPath& ioPath, ReplyGauge& iGauge, std::function<std::string()> iPeerText)
        : path_(ioPath), gauge_(iGauge), peer_text_(std::move(iPeerText)) {}
    ReplyQueue(const ReplyQueue&) = delete;
    ReplyQueue& operator=(const ReplyQueue&) = delete;

    // Only while nothing is queued.
    void chargeTo(MemoryBudget* iBudget) { bytes_.chargeTo(iBudget); }
    // A run of a reply, sent or queued as above: 0, E_ZEL_TIMEOUT or the
    // failure of a send; E_ZEL_WRITE_FAILED (with a Warning record) when no
    // memory can hold the rest.
    int write(const char* iData, unsigned int iLength, bool iInDispatch);
    // What the socket takes now of the queue, never waiting: 0 (E_ZEL_TIMEOUT
    // included) or the failure of a send.
    int flush();
    // The queue and the ciphertext TLS holds of earlier sends.
    uint64_t queued() const;
    // Drops what is queued and gives its memory back.
    void clear();

private:
    // After the queue changed: the gauge again, and the time of the change
    // when bytes moved out (or the queue began).
    void noteChange(uint64_t iBefore);
    // The queue on the calling thread, waiting as the send time-out allows.
    int sendWaiting();
    // The rest of a run written during Dispatch.
    int queueRest(const char* iData, unsigned int iLength);

    ConnectionPath& path_;
    ReplyGauge& gauge_;
    std::function<std::string()> peer_text_;
    ByteQueue bytes_;
};
