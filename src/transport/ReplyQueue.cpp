/*
 * Carries reply bytes to the socket in message order and parks what the peer will not take yet. A
 * caller makes a Turn, writes the runs of one message through it and lets it go out of scope; the
 * Turn's kind decides whether a run is sent at once, queued, or sent with waiting. flush later
 * drains what was queued. The send lock comes before the queue's lock, and path_ is touched only
 * under the send lock, so a writer without it goes by the figure in held_. Progress is published
 * in gauge_.
 */
#include "ReplyQueue.h"

#include "CloseReason.h"
#include "ConnectionPath.h"
#include "NetLog.h"
#include "SteadyMilliseconds.h"
#include "ZELNetStatus.h"
#include "ZELNetStream.h"

// ---- one writer's turn ------------------------------------------------------

ReplyQueue::Turn::Turn(ReplyQueue& ioQueue, KorSynch::CriticalSection& ioSendLock,
                       bool iInDispatch) R7NET_NO_THREAD_SAFETY_ANALYSIS : queue_(ioQueue),
                                                                           send_lock_(ioSendLock),
                                                                           writer_(Writer::Waiter),
                                                                           owes_queue_(false),
                                                                           shut_(false) {
    // The queue's lock is entered here and left in the destructor, so shut_ cannot change during a
    // turn in Dispatch and one read of it is enough. Without the send lock held_ keeps its last
    // value.
    if (iInDispatch) {
        writer_ = send_lock_.TryEnter() ? Writer::Sender : Writer::Appender;
        queue_.lock_->Enter();
        shut_ = queue_.shut_;
        if (writer_ == Writer::Sender) queue_.seeHeldLocked();
        return;
    }
    send_lock_.Enter();
    owes_queue_ = true;
    shut_ = !queue_.beginHostWrite();
}

ReplyQueue::Turn::~Turn() R7NET_NO_THREAD_SAFETY_ANALYSIS {
    // endHostWrite reads the path, so it runs before the send lock is left. An Appender failed
    // TryEnter and returns early: leaving send_lock_ for it would release a lock that another
    // thread holds.
    if (writer_ == Writer::Waiter) {
        queue_.endHostWrite();
    } else {
        queue_.lock_->Leave();
        if (writer_ == Writer::Appender) return;
    }
    send_lock_.Leave();
}

int ReplyQueue::Turn::write(const char* iData, unsigned int iLength) R7NET_NO_THREAD_SAFETY_ANALYSIS {
    if (shut_) return E_ZEL_CONNECTION_CLOSED;
    switch (writer_) {
        case Writer::Sender:
            return queue_.sendOrQueueLocked(iData, iLength);
        case Writer::Appender:
            return queue_.queueRestLocked(iData, iLength);
        case Writer::Waiter:
            break;
    }
    // Done once per turn: what Appenders queue between two runs of this message stays behind it
    // and cannot split it.
    if (owes_queue_) {
        owes_queue_ = false;
        const int result = queue_.sendQueuedWaiting();
        if (result != 0) return result;
    }
    return queue_.sendWaiting(iData, iLength);
}

// ---- the queue --------------------------------------------------------------

ReplyQueue::ReplyQueue(ConnectionPath& ioPath, ReplyGauge& iGauge, std::function<std::string()> iPeerText)
    : path_(ioPath),
      gauge_(iGauge),
      peer_text_(std::move(iPeerText)),
      lock_(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)) {}

void ReplyQueue::chargeTo(MemoryBudget* iBudget) {
    KorSynch::CriticalSection::SmartLock lock(*lock_);
    bytes_.chargeTo(iBudget);
}

uint64_t ReplyQueue::queued() {
    KorSynch::CriticalSection::SmartLock lock(*lock_);
    seeHeldLocked();
    return queuedLocked();
}

void ReplyQueue::seeHeldLocked() { held_ = path_.heldOutputBytes(); }

// Growth of a queue that already held bytes leaves the clock alone, so new replies cannot hide a
// peer that has stopped reading: 100 to 150 keeps the old time, while 100 to 60 or 0 to 50 sets
// it. The time is stored before the release store of the total, so whoever acquires the total sees
// it.
void ReplyQueue::noteChangeLocked(uint64_t iBefore) {
    const uint64_t now_queued = queuedLocked();
    if (now_queued < iBefore || (iBefore == 0 && now_queued != 0))
        gauge_.moved_ms.store(SteadyMilliseconds(), std::memory_order_relaxed);
    gauge_.queued.store(now_queued, std::memory_order_release);
}

void ReplyQueue::shut() {
    KorSynch::CriticalSection::SmartLock lock(*lock_);
    shut_ = true;
    bytes_.clear();
    gauge_.queued.store(0, std::memory_order_release);
}

// *ioLeft counts queued bytes only, not the held ciphertext. With 10 left and 50 queued, at most
// 10 are offered.
int ReplyQueue::sendNowLocked(uint64_t* ioLeft) {
    // The ciphertext TLS holds is older than anything queued.
    int result = path_.sendHeldOutput();
    while (result == 0 && *ioLeft != 0 && !bytes_.empty()) {
        const uint64_t owed = *ioLeft < bytes_.size() ? *ioLeft : bytes_.size();
        const unsigned int chunk = owed > ZELNetStream::MAX_BLOCK_SIZE ? ZELNetStream::MAX_BLOCK_SIZE
                                                                       : static_cast<unsigned int>(owed);
        unsigned int sent = 0;
        result = path_.sendAvailable(bytes_.front(), chunk, &sent);
        if (result != 0) break;
        bytes_.consume(sent);
        *ioLeft -= sent;
    }
    seeHeldLocked();
    return result;
}

int ReplyQueue::flush(bool* oMoved) {
    KorSynch::CriticalSection::SmartLock lock(*lock_);
    seeHeldLocked();
    const uint64_t before = queuedLocked();
    // No limit: the flush goes on until the queue is empty or a send stops it. A full socket ends
    // it with E_ZEL_TIMEOUT, which is reported as 0 because the rest simply stays queued.
    uint64_t left = UINT64_MAX;
    const int result = sendNowLocked(&left);
    noteChangeLocked(before);
    *oMoved = queuedLocked() != before;
    return result == 0 || result == E_ZEL_TIMEOUT ? 0 : result;
}

int ReplyQueue::sendQueuedWaiting() {
    uint64_t left;
    {
        KorSynch::CriticalSection::SmartLock lock(*lock_);
        left = bytes_.size();
    }
    // Appenders add behind these bytes meanwhile; only they are this
    // message's to send first.
    while (left != 0) {
        int result;
        {
            // The lock covers one send that does not wait and is dropped before waitWritable, so
            // an Appender is never held up by a slow peer. If 300 bytes are queued at the start
            // and 200 are appended meanwhile, left falls from 300 to 0 and the 200 stay queued.
            KorSynch::CriticalSection::SmartLock lock(*lock_);
            const uint64_t before = queuedLocked();
            result = sendNowLocked(&left);
            noteChangeLocked(before);
        }
        if (result != 0 && result != E_ZEL_TIMEOUT) return result;
        if (left == 0) break;
        result = path_.waitWritable();
        if (result != 0) return result;
    }
    return 0;
}

int ReplyQueue::sendWaiting(const char* iData, unsigned int iLength) {
    while (iLength != 0) {
        unsigned int sent = 0;
        // A send may take part of the run, so the loop advances by what was sent; each part
        // restarts the clock, which keeps a slow but moving write from looking stalled.
        const int result = path_.send(iData, iLength, &sent);
        if (result != 0) return result;
        gauge_.moved_ms.store(SteadyMilliseconds(), std::memory_order_relaxed);
        iData += sent;
        iLength -= sent;
    }
    return 0;
}

bool ReplyQueue::beginHostWrite() {
    {
        KorSynch::CriticalSection::SmartLock lock(*lock_);
        if (shut_) return false;
    }
    // The clock is set before the flag, so a reader that acquires host_writing as true does not
    // pair it with a time from before this write.
    gauge_.moved_ms.store(SteadyMilliseconds(), std::memory_order_relaxed);
    gauge_.host_writing.store(true, std::memory_order_release);
    return true;
}

void ReplyQueue::endHostWrite() {
    {
        // The total, with whatever Appenders added during the write, is published before the flag
        // is cleared.
        KorSynch::CriticalSection::SmartLock lock(*lock_);
        seeHeldLocked();
        gauge_.queued.store(queuedLocked(), std::memory_order_release);
    }
    gauge_.host_writing.store(false, std::memory_order_release);
}

int ReplyQueue::queueRestLocked(const char* iData, unsigned int iLength) {
    const uint64_t before = queuedLocked();
    // Within its bound a queue is charged while the budget lasts; past it,
    // or past the budget, the reply is kept uncharged rather than sent from
    // here while the peer reads, which would hold the network thread.
    const bool within_bound = bytes_.capacity() + iLength <= kOutputLimit;
    const ByteQueue::Room room = bytes_.appendBeyondBudget(iData, iLength, within_bound);
    noteChangeLocked(before);
    if (room == ByteQueue::Room::Ready) return 0;
    NET_LOG_MESSAGE(Warning, "ZELNetConnection::Write(): %1 for %2 bytes to %3",
                    CloseReasonText(CloseReason::RefusedAllocation), iLength, peer_text_());
    return E_ZEL_WRITE_FAILED;
}

int ReplyQueue::sendOrQueueLocked(const char* iData, unsigned int iLength) {
    unsigned int sent = 0;
    // Sending directly is allowed only while nothing is queued; otherwise this run would overtake
    // older bytes. In that case sent stays 0 and the whole run is queued.
    if (bytes_.empty()) {
        const uint64_t before = queuedLocked();
        const int result = path_.sendAvailable(iData, iLength, &sent);
        seeHeldLocked();
        noteChangeLocked(before);
        if (result != 0 && result != E_ZEL_TIMEOUT) return result;
        if (sent == iLength) return 0;
    }
    return queueRestLocked(iData + sent, iLength - sent);
}
