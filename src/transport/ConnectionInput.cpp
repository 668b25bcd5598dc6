#include "ConnectionInput.h"

#include <cstring>

#include "BinaryCollectionMessage.h"
#include "WireByteOrder.h"
#include "ZELNetStream.h"

ByteQueue::Room ConnectionInput::prepare() {
    uint64_t want = bytes_.empty() ? kFirstRoom : kReceiveBound;
    uint64_t ceiling = UINT64_MAX;
    if (scan_.end > bytes_.size()) {
        // A message up to kLetInWhole is charged and allocated whole once
        // its length is known (its pages are touched only as its bytes
        // arrive), so such messages always finish and never wait for one
        // another. Past that the storage grows as bytes arrive: a peer must
        // send bytes to hold memory, whatever length it announces.
        const uint64_t rest = scan_.end - bytes_.size();
        want = scan_.end <= kLetInWhole || rest < kReceiveBound ? rest : kReceiveBound;
        ceiling = scan_.end;
    }
    if (bytes_.tailRoom() >= want) return ByteQueue::Room::Ready;
    return bytes_.reserve(want, ceiling);
}

unsigned int ConnectionInput::roomSize() const {
    const uint64_t room = bytes_.tailRoom();
    return room < kReceiveBound ? static_cast<unsigned int>(room) : kReceiveBound;
}

bool ConnectionInput::SummaryVerdict(uint8_t iSummary, Message* oVerdict) {
    const int shifted = iSummary >> kSummaryVerdictShift;
    if (shifted == 0) return false;
    *oVerdict = static_cast<Message>(shifted - 1);
    return true;
}

void ConnectionInput::commit(unsigned int iBytes, int64_t iNowMs) {
    if (iBytes == 0) return;
    if (bytes_.empty()) started_ms_ = iNowMs;
    bytes_.commit(iBytes);
    stampMove(iNowMs);
    // Only a partial message can read otherwise with more bytes.
    publish(scan_.verdict != Message::Partial);
}

uint32_t ConnectionInput::lengthAt(uint64_t iOffset) const {
    uint32_t wire = 0;
    // Copied out because a block's length field can lie at any offset, aligned or not.
    std::memcpy(&wire, bytes_.front() + iOffset, sizeof wire);
    return WireOrder32(wire);
}

ConnectionInput::Message ConnectionInput::examine(unsigned int iCollectionLimit) {
    if (scan_.verdict != Message::Partial) return scan_.verdict;
    if (scan_.blocks_left < 0) scan_.verdict = examineFirstFrame();
    if (scan_.verdict == Message::Partial && scan_.blocks_left >= 0)
        scan_.verdict = examineBlocks(iCollectionLimit);
    publish(true);
    return scan_.verdict;
}

ConnectionInput::Message ConnectionInput::examineFirstFrame() {
    const uint64_t size = bytes_.size();
    if (size < ZELNetStream::MIN_FRAME_LENGTH) return Message::Partial;
    const uint32_t length = lengthAt(0);
    if (length < ZELNetStream::MIN_FRAME_LENGTH || length > ZELNetStream::MAX_BLOCK_SIZE)
        return Message::LengthOutOfRange;
    scan_.end = length;
    if (size < length) return Message::Partial;
    if (!CollectionMessage::IsHeaderFrame(bytes_.front(), length)) return Message::Whole;
    // A negative count reads no blocks, as the reader's loop does.
    const int count = CollectionMessage::BlockCount(bytes_.front());
    scan_.blocks_left = count > 0 ? count : 0;
    scan_.next = length;
    return Message::Partial;
}

ConnectionInput::Message ConnectionInput::examineBlocks(unsigned int iCollectionLimit) {
    const uint64_t size = bytes_.size();
    while (scan_.blocks_left > 0) {
        if (!scan_.in_payload) {
            scan_.end = scan_.next + CollectionMessage::kBlockLengthSize;
            if (size < scan_.end) return Message::Partial;
            const uint32_t block_length = lengthAt(scan_.next);
            if (!CollectionMessage::IsBlockLengthValid(block_length)) return Message::BadBlockLength;
            // A block length of 104 adds 100 payload bytes and 64 of bookkeeping. The sum is
            // checked on the announced length, before room is made for the payload.
            scan_.held += uint64_t{block_length - CollectionMessage::kBlockLengthSize} +
                          CollectionMessage::kBlockBookkeeping;
            if (scan_.held > iCollectionLimit) return Message::PastCollectionCap;
            // A block length counts its own field.
            scan_.next += block_length;
            // After the 152-byte header, a first block length of 104 puts both next and end at
            // 256. in_payload makes a later call resume at the payload instead of counting this
            // block into held again.
            scan_.end = scan_.next;
            scan_.in_payload = true;
        }
        if (size < scan_.end) return Message::Partial;
        scan_.in_payload = false;
        --scan_.blocks_left;
    }
    return Message::Whole;
}

uint32_t ConnectionInput::wholeFrameAtFront(unsigned int iCollectionLimit) {
    if (examine(iCollectionLimit) != Message::Whole || scan_.blocks_left >= 0) return 0;
    return static_cast<uint32_t>(scan_.end);
}

unsigned int ConnectionInput::take(char* oData, unsigned int iBytes, int64_t iNowMs) {
    const unsigned int taken = static_cast<unsigned int>(bytes_.take(oData, iBytes));
    // Whatever is left is looked at afresh as the next message.
    if (taken != 0) {
        scan_ = Scan();
        started_ms_ = bytes_.empty() ? 0 : iNowMs;
        stampMove(iNowMs);
        publish(false);
    }
    return taken;
}

unsigned int ConnectionInput::peek(char* oData, unsigned int iBytes) const {
    const unsigned int count = bytes_.size() < iBytes ? static_cast<unsigned int>(bytes_.size()) : iBytes;
    if (count != 0) std::memcpy(oData, bytes_.front(), count);
    return count;
}

void ConnectionInput::postpone(int64_t iMs) {
    if (started_ms_ != 0) started_ms_ += iMs;
}

void ConnectionInput::clear() {
    bytes_.clear();
    scan_ = Scan();
    started_ms_ = 0;
    publish(false);
}
