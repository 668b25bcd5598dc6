// Internal: a buffered server connection's one queue of reply bytes, beneath its block stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ByteQueue.h"
#include "CriticalSection.h"

class ConnectionPath;
class MemoryBudget;

// What the network thread reads of a reply queue without taking a lock,
// so that it never waits for a host thread's write: what is queued (with
// the ciphertext TLS holds of earlier sends), since when that has not
// moved, and whether a host thread's write is sending (its own bytes are
// not in the queue, but they move the clock too). Written by the queue alone.
struct ReplyGauge {
    std::atomic<uint64_t> queued{0};
    std::atomic<int64_t> moved_ms{0};
    std::atomic<bool> host_writing{false};
};

// Every writer's bytes go through here and whatever sends from it consumes
// exactly what the socket took. Two locks order them: the connection's send
// lock, held by whoever sends through the path, and the queue's own, held
// only for moments, that guards the bytes. A writer takes them for all the
// runs of one message (a Turn), so that no other bytes come between them,
// and is one of three kinds:
//
//  - In Dispatch, while no other thread sends (a Sender), a run goes out as
//    far as the socket takes it at once and the rest is queued, the write
//    reporting success: charged to the budget while it and kOutputLimit
//    allow, and held uncharged past them (the host had the bytes already),
//    so that the network thread never waits on a peer.
//  - In Dispatch, while a host thread's write holds the send lock (an
//    Appender), the runs are queued behind what that write sends, and the
//    reactor sends them once it ends: the network thread never waits for
//    a host thread's write either.
//  - A host thread outside Dispatch (a Waiter) writes as the design's
//    blocking write does: what was queued before its message goes out
//    first, then its runs, on the calling thread, which returns once they
//    are on the socket or with the send time-out's status. It waits on the
//    peer holding the send lock only, never the queue's lock.
class ReplyQueue {
public:
    // The most reply bytes a queue keeps charged for a slow reader.
    static constexpr uint64_t kOutputLimit = uint64_t{128} << 20;

    enum class Writer { Sender, Appender, Waiter };

    // One writer's hold on the queue for the runs of one message, as above:
    // in Dispatch the send lock is taken only if it is free.
    class Turn {
    public:
        Turn(ReplyQueue& ioQueue, KorSynch::CriticalSection& ioSendLock, bool iInDispatch);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // A run of the message: 0, E_ZEL_TIMEOUT or the failure of a send;
        // E_ZEL_WRITE_FAILED (with a Warning record) when no memory can hold
        // what is to be queued.
        int write(const char* iData, unsigned int iLength);

    private:
        ReplyQueue& queue_;
        KorSynch::CriticalSection& send_lock_;
        Writer writer_;
        // A Waiter sends what was queued before its message with its first run.
        bool owes_queue_;
        // The queue was shut before the turn began.
        bool shut_;
    };

    // ioPath: what the queue sends through; iGauge: where it shows its
    // figures; iPeerText names the peer in the record of a refused run.
    ReplyQueue(ConnectionPath& ioPath, ReplyGauge& iGauge, std::function<std::string()> iPeerText);
    ReplyQueue(const ReplyQueue&) = delete;
    ReplyQueue& operator=(const ReplyQueue&) = delete;

    // Only while nothing is queued.
    void chargeTo(MemoryBudget* iBudget);
    // Under the send lock: what the socket takes now of the queue, never
    // waiting: 0 (E_ZEL_TIMEOUT included) or the failure of a send;
    // *oMoved: whether a byte went out.
    int flush(bool* oMoved);
    // Under the send lock: the queue and the ciphertext TLS holds of
    // earlier sends.
    uint64_t queued();
    // Under the send lock, as the socket closes: drops what is queued,
    // gives its memory back, and refuses every later run
    // (E_ZEL_CONNECTION_CLOSED), which could only wait in it for ever.
    void shut();

private:
    // The queue and the held ciphertext as the last sender saw it: an
    // Appender does not touch the path while another thread sends on it.
    uint64_t queuedLocked() const R7NET_REQUIRES(*lock_) { return bytes_.size() + held_; }
    // After the queue changed: the gauge again, and the time of the change
    // when bytes moved out (or the queue began).
    void noteChangeLocked(uint64_t iBefore) R7NET_REQUIRES(*lock_);
    // A sender's look at the ciphertext TLS holds.
    void seeHeldLocked() R7NET_REQUIRES(*lock_);
    // What the socket takes now of the held ciphertext and then of at most
    // iLimit queued bytes, never waiting; *ioLeft less what went out.
    int sendNowLocked(uint64_t* ioLeft) R7NET_REQUIRES(*lock_);
    // A Sender's run: what the socket takes now, the rest queued.
    int sendOrQueueLocked(const char* iData, unsigned int iLength) R7NET_REQUIRES(*lock_);
    // The rest of a run written during Dispatch.
    int queueRestLocked(const char* iData, unsigned int iLength) R7NET_REQUIRES(*lock_);
    // A Waiter's: what is queued now goes out before its own bytes, the
    // queue's lock taken only for each send that does not wait.
    int sendQueuedWaiting();
    // A Waiter's run, straight from the caller's bytes.
    int sendWaiting(const char* iData, unsigned int iLength);
    // A Waiter's turn begins: false when the queue is shut.
    bool beginHostWrite();
    void endHostWrite();

    ConnectionPath& path_;
    ReplyGauge& gauge_;
    std::function<std::string()> peer_text_;
    KorSynch::CriticalSectionPtr lock_;  // a leaf
    ByteQueue bytes_ R7NET_GUARDED_BY(*lock_);
    uint64_t held_ R7NET_GUARDED_BY(*lock_) = 0;
    bool shut_ R7NET_GUARDED_BY(*lock_) = false;
};
