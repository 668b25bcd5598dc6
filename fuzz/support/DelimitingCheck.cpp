#include "DelimitingCheck.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "BinaryCollectionMessage.h"
#include "ConnectionInput.h"
#include "MemoryBudget.h"
#include "ZELNetStream.h"

namespace r7fuzz {

namespace {

std::string verdictName(ConnectionInput::Message iVerdict) {
    switch (iVerdict) {
        case ConnectionInput::Message::Partial:
            return "partial";
        case ConnectionInput::Message::Whole:
            return "whole";
        case ConnectionInput::Message::LengthOutOfRange:
            return "length out of range";
        case ConnectionInput::Message::BadBlockLength:
            return "bad block length";
        case ConnectionInput::Message::PastCollectionCap:
            return "past the collection cap";
    }
    return "unknown";
}

// One message at a time, from the bytes fed so far: whether the verdict
// on it is the reader's.
class Comparison {
public:
    Comparison(const std::string& iStream, unsigned int iLimit, uint64_t iBudget,
               const std::vector<StreamRead>& iReads)
        : stream_(iStream), limit_(iLimit), budget_(iBudget), input_(&budget_), reads_(iReads) {
        input_.publishSummaryIn(&summary_);
    }

    // One receive of up to iBytes into the room the input gives; how many
    // (0: it has no room).
    size_t receiveOnce(size_t iBytes) {
        if (input_.prepare() != ByteQueue::Room::Ready) return 0;
        const size_t n = std::min(iBytes, static_cast<size_t>(input_.roomSize()));
        std::memcpy(input_.room(), stream_.data() + fed_, n);
        input_.commit(static_cast<unsigned int>(n), ++clock_ms_);
        fed_ += n;
        return n;
    }
    size_t fed() const { return fed_; }
    uint64_t taken() const { return taken_; }

    // Looks at the front until it is partial or the stream cannot go on;
    // false when the connection would be closed or a disagreement is found.
    bool examine() {
        for (;;) {
            if (!summaryTellsTheTruth()) return false;
            if (next_ >= reads_.size()) return disagree("the reader stopped before this message");
            const StreamRead& read = reads_[next_];
            const bool finished = read.status == 0 && read.end <= fed_;
            const bool found_bad = read.status != 0 && read.end <= stream_.size() && read.end <= fed_;
            const ConnectionInput::Message verdict = input_.examine(limit_);
            if (verdict == ConnectionInput::Message::Partial) {
                if (finished || found_bad) return disagree(verdictName(verdict));
                return true;
            }
            if (verdict != ConnectionInput::Message::Whole) {
                if (!found_bad) return disagree(verdictName(verdict));
                return false;
            }
            if (!finished) return disagree(verdictName(verdict));
            if (!takeWhole(read.end)) return false;
        }
    }

    // The input had no room for the rest of the message at its front: the
    // reader must not have finished it within the stream either.
    void starved() {
        if (next_ < reads_.size() && reads_[next_].end <= stream_.size()) disagree("no room for the message");
    }

    const std::string& disagreement() const { return disagreement_; }

private:
    // What the input publishes for readers without its lock: whether bytes
    // are held, and a verdict only while examine() would still find it.
    bool summaryTellsTheTruth() {
        const uint8_t summary = summary_.load();
        if (ConnectionInput::SummaryHoldsBytes(summary) == input_.empty())
            return disagree(std::string("a summary that holds ") + (input_.empty() ? "bytes" : "nothing") +
                            " against the queue");
        ConnectionInput::Message claimed;
        if (ConnectionInput::SummaryVerdict(summary, &claimed) && claimed != input_.examine(limit_))
            return disagree("a stale summary of " + verdictName(claimed));
        return true;
    }

    // The host reads the message: its bytes leave the front.
    bool takeWhole(uint64_t iEnd) {
        std::string message(static_cast<size_t>(iEnd - taken_), '\0');
        const unsigned int got =
            input_.take(&message[0], static_cast<unsigned int>(message.size()), ++clock_ms_);
        if (got != message.size() || message != stream_.substr(static_cast<size_t>(taken_), message.size()))
            return disagree("the message taken is not the stream's");
        taken_ = iEnd;
        ++next_;
        return true;
    }

    bool disagree(const std::string& iVerdict) {
        disagreement_ = "message " + std::to_string(next_) + " at stream byte " + std::to_string(taken_) +
                        ", " + std::to_string(fed_) + " bytes fed: the input says " + iVerdict;
        if (next_ < reads_.size())
            disagreement_ += ", the reader returned " + std::to_string(reads_[next_].status) + " at byte " +
                             std::to_string(reads_[next_].end);
        return false;
    }

    const std::string& stream_;
    const unsigned int limit_;
    MemoryBudget budget_;
    std::atomic<uint8_t> summary_{0};
    ConnectionInput input_;
    const std::vector<StreamRead>& reads_;
    size_t fed_ = 0;
    uint64_t taken_ = 0;
    size_t next_ = 0;
    int64_t clock_ms_ = 0;
    std::string disagreement_;
};

}  // namespace

std::vector<StreamRead> ReadAsTheStreamDoes(ZELNetConnection& ioConnection, uint64_t iStreamSize,
                                            unsigned int iLimit) {
    std::vector<StreamRead> reads;
    const uint64_t start = ioConnection.transferredBytes(false);
    for (;;) {
        ZELNetStream stream(&ioConnection);
        KorDataType::BinaryPtr binary;
        KorDataType::BinaryCollectionPtr collection;
        unsigned int kind = 0;
        const int status = CollectionMessage::ReadFromStream(stream, iLimit, binary, collection, kind);
        const uint64_t end = ioConnection.transferredBytes(false) - start;
        reads.push_back(StreamRead{status, end});
        if (status != 0 || end > iStreamSize) return reads;
    }
}

std::string FindDelimitingDisagreement(const std::string& iStream, const std::vector<size_t>& iPieces,
                                       unsigned int iLimit, uint64_t iBudget,
                                       const std::vector<StreamRead>& iReads) {
    Comparison comparison(iStream, iLimit, iBudget, iReads);
    for (size_t piece = 0; comparison.fed() < iStream.size(); ++piece) {
        const size_t rest = iStream.size() - comparison.fed();
        for (size_t left = iPieces.empty() ? rest : std::min(iPieces[piece % iPieces.size()], rest);
             left > 0;) {
            const size_t received = comparison.receiveOnce(left);
            left -= received;
            if (received != 0) continue;
            // No room: the server reads no more until the host has taken
            // a message, if one is there.
            const uint64_t taken = comparison.taken();
            if (!comparison.examine()) return comparison.disagreement();
            if (comparison.taken() == taken) {
                comparison.starved();
                return comparison.disagreement();
            }
        }
        if (!comparison.examine()) return comparison.disagreement();
    }
    // An empty stream is looked at once.
    if (iStream.empty()) comparison.examine();
    return comparison.disagreement();
}

}  // namespace r7fuzz
