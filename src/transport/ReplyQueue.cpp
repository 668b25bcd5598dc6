#include "ReplyQueue.h"

#include "CloseReason.h"
#include "ConnectionPath.h"
#include "NetLog.h"
#include "SteadyMilliseconds.h"
#include "ZELNetStatus.h"
#include "ZELNetStream.h"

uint64_t ReplyQueue::queued() const { return bytes_.size() + path_.heldOutputBytes(); }

void ReplyQueue::noteChange(uint64_t iBefore) {
    const uint64_t now_queued = queued();
    if (now_queued < iBefore || (iBefore == 0 && now_queued != 0))
        gauge_.moved_ms.store(SteadyMilliseconds(), std::memory_order_relaxed);
    gauge_.queued.store(now_queued, std::memory_order_release);
}

void ReplyQueue::clear() {
    bytes_.clear();
    gauge_.queued.store(0, std::memory_order_release);
}

int ReplyQueue::flush() {
    const uint64_t before = queued();
    // The ciphertext TLS holds is older than anything queued.
    int result = path_.sendHeldOutput();
    while (result == 0 && !bytes_.empty()) {
        unsigned int sent = 0;
        const uint64_t size = bytes_.size();
        const unsigned int chunk = size > ZELNetStream::MAX_BLOCK_SIZE ? ZELNetStream::MAX_BLOCK_SIZE
                                                                       : static_cast<unsigned int>(size);
        result = path_.sendAvailable(bytes_.front(), chunk, &sent);
        if (result == 0) bytes_.consume(sent);
    }
    noteChange(before);
    return result == 0 || result == E_ZEL_TIMEOUT ? 0 : result;
}

int ReplyQueue::sendWaiting() {
    int result = 0;
    while (result == 0 && !bytes_.empty()) {
        const uint64_t before = queued();
        const uint64_t size = bytes_.size();
        const unsigned int run =
            size > ZELNetStream::MAX_SEND_RUN ? ZELNetStream::MAX_SEND_RUN : static_cast<unsigned int>(size);
        unsigned int sent = 0;
        result = path_.send(bytes_.front(), run, &sent);
        if (result == 0) bytes_.consume(sent);
        noteChange(before);
    }
    return result;
}

int ReplyQueue::queueRest(const char* iData, unsigned int iLength) {
    const uint64_t before = queued();
    // Within its bound a queue is charged while the budget lasts; past it,
    // or past the budget, the reply is kept uncharged rather than sent from
    // here while the peer reads, which would hold the network thread.
    const bool within_bound = bytes_.capacity() + iLength <= kOutputLimit;
    const ByteQueue::Room room = bytes_.appendBeyondBudget(iData, iLength, within_bound);
    noteChange(before);
    if (room == ByteQueue::Room::Ready) return 0;
    NET_LOG_MESSAGE(Warning, "ZELNetConnection::Write(): %1 for %2 bytes to %3",
                    CloseReasonText(CloseReason::RefusedAllocation), iLength, peer_text_());
    return E_ZEL_WRITE_FAILED;
}

int ReplyQueue::write(const char* iData, unsigned int iLength, bool iInDispatch) {
    if (!iInDispatch) {
        // A host thread outside Dispatch: the design's blocking write, after
        // what is queued, on the calling thread.
        const int result = sendWaiting();
        if (result != 0) return result;
        return path_.sendExactly(iData, iLength);
    }
    unsigned int sent = 0;
    if (bytes_.empty()) {
        const uint64_t before = queued();
        const int result = path_.sendAvailable(iData, iLength, &sent);
        noteChange(before);
        if (result != 0 && result != E_ZEL_TIMEOUT) return result;
        if (sent == iLength) return 0;
    }
    return queueRest(iData + sent, iLength - sent);
}
