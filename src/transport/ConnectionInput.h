// Internal: what a server connection has received and its host has not read yet.
#pragma once

#include <atomic>
#include <cstdint>

#include "ByteQueue.h"

class MemoryBudget;

// The network thread receives into it without waiting when the socket is
// readable: one receive, and more only while each fills its room and the
// message is still partial, up to about kReceiveBound bytes; it dispatches the
// connection only when examine() finds a whole message at its front: a
// frame, or a collection's header frame with all its blocks. The host's
// reads then take these bytes first, in order, as if they came from the
// socket. A message up to kLetInWhole is charged to the budget whole once
// its length is known; a longer one as its bytes arrive, at most
// kReceiveBound past them, never past the end of the item its length
// announced. The storage is freed when the host has read everything. Not
// thread-safe: the connection's read lock serialises it.
class ConnectionInput {
public:
    // The most one receive asks of the socket.
    static constexpr unsigned int kReceiveBound = 262144;
    // The room a receive gets when nothing is buffered: enough for the
    // short messages most requests are.
    static constexpr unsigned int kFirstRoom = static_cast<unsigned int>(ByteQueue::kReusedBytes);
    // The longest message charged whole before its bytes have come.
    static constexpr uint64_t kLetInWhole = uint64_t{1} << 20;

    // What the bytes at the front are. Every verdict but Partial and Whole
    // means the stream can no longer be followed.
    enum class Message { Partial, Whole, LengthOutOfRange, BadBlockLength, PastCollectionCap };

    explicit ConnectionInput(MemoryBudget* iBudget = nullptr) : bytes_(iBudget) {}
    // Only while nothing is buffered.
    void chargeTo(MemoryBudget* iBudget) { bytes_.chargeTo(iBudget); }
    // From now on each commit and take that moves bytes stores its time in
    // ioClock, which others read without the input's lock.
    void stampMovesIn(std::atomic<int64_t>* ioClock) { moved_ms_ = ioClock; }
    // From now on each change publishes in ioSummary whether bytes are held
    // and, while it still stands, what examine() last found: the network
    // thread asks both of every connection on every pass, and reads them
    // there without the input's lock. Only while nothing is buffered.
    void publishSummaryIn(std::atomic<uint8_t>* ioSummary) { summary_ = ioSummary; }
    // A host thread's read has the bytes (iReads), or is done with them: in
    // the middle of it they are no message. Published with the summary.
    void setHostReads(bool iReads) {
        host_reads_ = iReads;
        publish(verdict_known_);
    }
    // What a published summary says.
    static bool SummaryHoldsBytes(uint8_t iSummary) { return (iSummary & kSummaryHolds) != 0; }
    static bool SummaryHostReads(uint8_t iSummary) { return (iSummary & kSummaryHostReads) != 0; }
    // False when examine() has not looked at the bytes as they are now.
    static bool SummaryVerdict(uint8_t iSummary, Message* oVerdict);

    // Room for the next receive: kFirstRoom bytes for a new message, what
    // the item at the front still lacks once its length is known (past
    // kLetInWhole, up to kReceiveBound of it), else kReceiveBound. A
    // receive never asks for more than kReceiveBound.
    ByteQueue::Room prepare();
    char* room() { return bytes_.tail(); }
    unsigned int roomSize() const;
    // iBytes received into room(); iNowMs stamps when a message began.
    void commit(unsigned int iBytes, int64_t iNowMs);

    // What the front holds, read against the collection limit of the
    // connection. Remembers how far it got, so a message that arrives in
    // many receives is looked at once, not once per receive.
    Message examine(unsigned int iCollectionLimit);

    // The length of the frame at the front when it is whole and begins no
    // collection message; 0 otherwise.
    uint32_t wholeFrameAtFront(unsigned int iCollectionLimit);
    // Copies up to iBytes from the front; returns how many. What is left
    // counts as a message begun at iNowMs.
    unsigned int take(char* oData, unsigned int iBytes, int64_t iNowMs);
    // Copies up to iBytes from the front and leaves them there; returns how many.
    unsigned int peek(char* oData, unsigned int iBytes) const;
    uint64_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // When the message at the front began to arrive (steady milliseconds);
    // 0 when nothing is buffered.
    int64_t startedAt() const { return started_ms_; }
    // Moves that start iMs later: time the server kept the peer waiting.
    void postpone(int64_t iMs);
    // Where the item the front's message waits for ends: what the message
    // needs buffered at least (0: not known yet).
    uint64_t announcedEnd() const { return scan_.end; }
    // What the storage holds charged.
    uint64_t held() const { return bytes_.capacity(); }
    void clear();

private:
    // How far examine() has walked the message at the front.
    struct Scan {
        uint64_t end = 0;         // where the item waited for ends (0: not known yet)
        uint64_t next = 0;        // where the next block starts (its length field)
        bool in_payload = false;  // waiting for the payload of the block before next
        int blocks_left = -1;     // -1: the first frame is not known yet
        uint64_t held = 0;        // what the blocks so far make a reader hold
        Message verdict = Message::Partial;
    };
    Message examineFirstFrame();
    Message examineBlocks(unsigned int iCollectionLimit);
    uint32_t lengthAt(uint64_t iOffset) const;

    void stampMove(int64_t iNowMs) {
        if (moved_ms_ != nullptr) moved_ms_->store(iNowMs, std::memory_order_relaxed);
    }
    // The summary's bits: bytes are held, a host thread reads them; above
    // them examine()'s verdict plus one, 0 while it is not known.
    static constexpr uint8_t kSummaryHolds = 1;
    static constexpr uint8_t kSummaryHostReads = 2;
    static constexpr int kSummaryVerdictShift = 2;
    // Publishes the state after a change; iVerdictKnown: scan_.verdict is
    // what examine() would find now.
    void publish(bool iVerdictKnown) {
        verdict_known_ = iVerdictKnown;
        if (summary_ == nullptr) return;
        unsigned int summary = 0;
        if (iVerdictKnown) summary = (static_cast<unsigned int>(scan_.verdict) + 1) << kSummaryVerdictShift;
        if (!bytes_.empty()) summary |= kSummaryHolds;
        if (host_reads_) summary |= kSummaryHostReads;
        summary_->store(static_cast<uint8_t>(summary), std::memory_order_release);
    }

    ByteQueue bytes_;
    Scan scan_;
    int64_t started_ms_ = 0;
    std::atomic<int64_t>* moved_ms_ = nullptr;
    std::atomic<uint8_t>* summary_ = nullptr;
    bool verdict_known_ = false;
    bool host_reads_ = false;
};
