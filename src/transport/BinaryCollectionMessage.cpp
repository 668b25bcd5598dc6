#include "BinaryCollectionMessage.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "ConnectionInput.h"
#include "NetLog.h"
#include "ReceiveBuffer.h"
#include "ZELNetStatus.h"
#include "ZELNetStream.h"

namespace {

// {49E20037-A19E-45EA-AAE6-4BE58094C24E}, in host order.
constexpr WireGuid kCollectionMarker = {
    0x49E20037u, 0xA19Eu, 0x45EAu, {0xAA, 0xE6, 0x4B, 0xE5, 0x80, 0x94, 0xC2, 0x4E}};
// Offsets count from the frame's first byte, its own length field included: length at 0, block
// count at 4, marker in bytes 8 to 23.
constexpr unsigned int kMarkerOffset = 8;
constexpr unsigned int kBlockCountOffset = 4;

WireGuid wireMarker() { return WireOrderGuid(kCollectionMarker); }

// Returns the position for the next block. The caller must have checked the size, because the
// 32-bit sum could wrap, and must leave size + 4 bytes of room. A 10-byte payload is written as
// length 14 plus its bytes; a null binary as length 4 alone.
char* appendBlock(char* out, const KorDataType::Binary* binary) {
    const unsigned int size = binary != nullptr ? binary->GetSize() : 0;
    const uint32_t wire_length = WireOrder32(size + CollectionMessage::kBlockLengthSize);
    std::memcpy(out, &wire_length, sizeof wire_length);
    out += sizeof wire_length;
    if (size != 0) std::memcpy(out, binary->GetData(), size);
    return out + size;
}

// Summed in 64 bits, so a size near the 32-bit limit reaches the range checks unwrapped.
uint64_t blockWireSize(const KorDataType::Binary* binary) {
    return uint64_t{CollectionMessage::kBlockLengthSize} + (binary != nullptr ? binary->GetSize() : 0);
}

// A received frame or block: its room is a binary, so the filled storage is
// handed over as it is, never copied into another binary.
class BinaryReceiveBuffer : public ReceiveBuffer {
public:
    char* data() override { return binary_->GetData(); }
    // Moves the first `kept` bytes into new storage, so pointers from an earlier data() no longer
    // hold. The first call must pass 0 for `kept`, as there is no old storage yet. When allocation
    // fails, the old storage stays in place.
    bool resize(unsigned int size, unsigned int kept) override {
        std::unique_ptr<KorDataType::Binary> bigger(KorDataType::CreateBinary(size, nullptr));
        if (!bigger) return false;
        if (kept != 0) std::memcpy(bigger->GetData(), binary_->GetData(), kept);
        binary_ = std::move(bigger);
        return true;
    }
    KorDataType::Binary* release() { return binary_.release(); }

private:
    std::unique_ptr<KorDataType::Binary> binary_;
};

// Marks the message a collection and has oCollection ready for its blocks;
// false when its memory cannot be had.
bool readyCollection(KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind) {
    oKind = CollectionMessage::kCollectionKind;
    if (!oCollection) oCollection = KorDataType::CreateBinaryCollection();
    return static_cast<bool>(oCollection);
}

// Block 0 replaces oBinary, later ones are appended.
void handOver(int index, KorDataType::Binary* block, KorDataType::BinaryPtr& oBinary,
              KorDataType::BinaryCollectionPtr& oCollection) {
    // The position alone decides. A sender with no binary of its own but a collection of A and B
    // writes them as blocks 0 and 1, so the reader finds A in oBinary and B in oCollection.
    if (index == 0)
        oBinary = block;
    else
        oCollection->Add(block);
}

// The blocks after a header. Each is charged its payload and its bookkeeping
// as its length field arrives, before anything is allocated for it.
int readBlocks(ZELNetStream& stream, int count, unsigned int limit, KorDataType::BinaryPtr& oBinary,
               KorDataType::BinaryCollectionPtr& oCollection) {
    // Runs over the whole message, not per block. Because bookkeeping is charged too, a long row
    // of empty blocks also reaches the limit.
    uint64_t held = 0;
    for (int i = 0; i < count; ++i) {
        unsigned int block_length = 0;
        int result = stream.readLength(&block_length);
        if (result != 0) return ZELNetStream::keepTimeout(result, E_ZEL_READ_FAILED);
        // A length outside what a frame may hold is a malformed message;
        // its bytes are not read (nor allocated for).
        if (!CollectionMessage::IsBlockLengthValid(block_length)) return E_ZEL_READ_FAILED;
        // The length counts its own 4 bytes: 4 means an empty payload, 14 means 10 bytes. The
        // check above keeps the subtraction from wrapping.
        const unsigned int size = block_length - CollectionMessage::kBlockLengthSize;
        held += uint64_t{size} + CollectionMessage::kBlockBookkeeping;
        if (held > limit) return E_ZEL_READ_FAILED;
        BinaryReceiveBuffer block;
        result = stream.readRun(block, size);
        if (result != 0) return ZELNetStream::keepTimeout(result, E_ZEL_READ_FAILED);
        // Blocks handed over here stay in the outputs when a later one fails, so the caller must
        // go by the status and not by what the outputs hold.
        handOver(i, block.release(), oBinary, oCollection);
    }
    return 0;
}

// A run of iSize bytes from the front of the input into a new binary; null
// when its memory cannot be had.
KorDataType::Binary* takeRun(ConnectionInput& input, unsigned int iSize, int64_t nowMs) {
    KorDataType::Binary* run = KorDataType::CreateBinary(iSize, nullptr);
    if (run != nullptr && iSize != 0) input.take(run->GetData(), iSize, nowMs);
    return run;
}

// A block's length field from the front of the input, in host order.
uint32_t takeLength(ConnectionInput& input, int64_t nowMs) {
    ZELNetStream::traceReadBlock(CollectionMessage::kBlockLengthSize);
    uint32_t wire_length = 0;
    input.take(reinterpret_cast<char*>(&wire_length), sizeof wire_length, nowMs);
    return WireOrder32(wire_length);
}

}  // namespace

namespace CollectionMessage {

bool IsBlockLengthValid(uint64_t block_length) {
    return block_length >= kBlockLengthSize && block_length <= ZELNetStream::MAX_BLOCK_SIZE;
}

CollectionHeader MakeHeader(int block_count) {
    CollectionHeader header;
    std::memset(&header, 0, sizeof header);
    // The length covers the header alone, not the blocks. A reader can therefore take the header
    // in as a plain frame and then fetch each block by its own length.
    header.frame_length = WireOrder32(kHeaderSize);
    header.block_count = static_cast<int32_t>(WireOrder32(static_cast<uint32_t>(block_count)));
    header.marker = wireMarker();
    return header;
}

// The length is compared first, which keeps the marker comparison inside the frame. Both sides are
// in wire order, so raw bytes can be compared.
bool IsHeaderFrame(const char* frame, unsigned int length) {
    if (length != kHeaderSize) return false;
    const WireGuid marker = wireMarker();
    return std::memcmp(frame + kMarkerOffset, &marker, sizeof marker) == 0;
}

// Meaningful only after IsHeaderFrame has accepted the frame. The count is copied out because the
// frame need not be aligned for an integer.
int BlockCount(const char* frame) {
    uint32_t wire_count = 0;
    std::memcpy(&wire_count, frame + kBlockCountOffset, sizeof wire_count);
    return static_cast<int>(WireOrder32(wire_count));
}

void RefuseOversizedBlocks(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection) {
    // A block's length field is at least 4, so the stream's run limit is the
    // only bound left to check.
    if (iBinary != nullptr) ZELNetStream::refuseOversizedRun(blockWireSize(iBinary));
    // The collection must not be null here, unlike in SerializeBinaryCollectionIntoBuffer, which
    // tests for it. A null element counts as an empty block.
    const int count = iCollection->GetCount();
    for (int i = 0; i < count; ++i) ZELNetStream::refuseOversizedRun(blockWireSize(iCollection->GetAt(i)));
}

int WriteToStream(ZELNetStream& stream, KorDataType::Binary* iBinary,
                  KorDataType::BinaryCollection* iCollection) {
    // A block refused halfway would leave the peer reading the next message
    // as the missing block; every block is checked before the header leaves.
    RefuseOversizedBlocks(iBinary, iCollection);
    const int count = iCollection->GetCount();
    const CollectionHeader header = MakeHeader(count + (iBinary != nullptr ? 1 : 0));
    int result = stream.writeBlock(reinterpret_cast<const char*>(&header), sizeof header);
    // The header, each block length and each payload go out from where they
    // lie: nothing is copied into a message buffer.
    for (int i = iBinary != nullptr ? -1 : 0; result == 0 && i < count; ++i) {
        // Index -1 stands for iBinary, which puts it ahead of the collection as block 0. With a
        // binary and two elements, i runs -1, 0, 1 and matches a header count of 3.
        KorDataType::Binary* block = i < 0 ? iBinary : iCollection->GetAt(i);
        const unsigned int size = block != nullptr ? block->GetSize() : 0;
        const uint32_t wire_length = WireOrder32(size + kBlockLengthSize);
        result = stream.writeBlock(reinterpret_cast<const char*>(&wire_length), sizeof wire_length);
        // An empty payload still goes through writeBlock (which sends nothing
        // for it), so every block shows as a length and a payload in the trace.
        if (result == 0) result = stream.writeBlock(block != nullptr ? block->GetData() : nullptr, size);
    }
    return ZELNetStream::keepTimeout(result, E_ZEL_WRITE_FAILED);
}

// A datagram has to carry the whole message, so it is serialized first and sent with a single
// write instead of piece by piece.
int WriteDatagram(ZELNetStream& stream, KorDataType::Binary* iBinary,
                  KorDataType::BinaryCollection* iCollection) {
    RefuseOversizedBlocks(iBinary, iCollection);
    char* buffer = nullptr;
    unsigned int size = 0;
    if (SerializeBinaryCollectionIntoBuffer(iBinary, iCollection, &buffer, &size) != 0)
        return E_ZEL_WRITE_FAILED;
    // The serializer allocates with ::operator new, so the matching delete is needed; the owner
    // frees the buffer on every way out.
    std::unique_ptr<char, void (*)(void*)> owned(buffer, ::operator delete);
    return stream.writeBlock(buffer, size) == 0 ? 0 : E_ZEL_WRITE_FAILED;
}

int ReadFromStream(ZELNetStream& stream, unsigned int limit, KorDataType::BinaryPtr& oBinary,
                   KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind) {
    BinaryReceiveBuffer frame;
    unsigned int length = 0;
    const int result = stream.readFrame(frame, &length);
    if (result != 0) return ZELNetStream::keepTimeout(result, E_ZEL_READ_FAILED);
    if (!IsHeaderFrame(frame.data(), length)) {
        oKind = kFrameKind;
        oBinary = frame.release();
        return 0;
    }
    if (!readyCollection(oCollection, oKind)) return E_ZEL_READ_FAILED;
    return readBlocks(stream, BlockCount(frame.data()), limit, oBinary, oCollection);
}

int TakeWhole(ConnectionInput& input, unsigned int limit, int64_t nowMs, KorDataType::BinaryPtr& oBinary,
              KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind) {
    if (input.examine(limit) != ConnectionInput::Message::Whole) return -1;
    // The buffer has checked every length already: the frame and each block
    // are within range and the blocks within the limit.
    uint32_t wire_length = 0;
    input.peek(reinterpret_cast<char*>(&wire_length), sizeof wire_length);
    const unsigned int length = WireOrder32(wire_length);
    ZELNetStream::traceFrameRead(0, length);
    std::unique_ptr<KorDataType::Binary> frame(takeRun(input, length, nowMs));
    if (!frame) return E_ZEL_READ_FAILED;
    if (!IsHeaderFrame(frame->GetData(), length)) {
        oKind = kFrameKind;
        oBinary = frame.release();
        return 0;
    }
    if (!readyCollection(oCollection, oKind)) return E_ZEL_READ_FAILED;
    const int count = BlockCount(frame->GetData());
    for (int i = 0; i < count; ++i) {
        const unsigned int size = takeLength(input, nowMs) - kBlockLengthSize;
        ZELNetStream::traceReadBlock(size);
        KorDataType::Binary* block = takeRun(input, size, nowMs);
        if (block == nullptr) return E_ZEL_READ_FAILED;
        handOver(i, block, oBinary, oCollection);
    }
    return 0;
}

int ReadDatagram(ZELNetStream& stream, KorDataType::BinaryPtr& oBinary,
                 KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind) {
    char* datagram = nullptr;
    unsigned int size = 0;
    if (stream.readBinary(&datagram, &size) != 0) return E_ZEL_READ_FAILED;
    std::unique_ptr<char, void (*)(void*)> owned(datagram, ::operator delete);
    const int result =
        DeserializeBinaryCollectionFromBuffer(oBinary, oCollection, datagram, static_cast<int>(size), oKind);
    // The parser's plain 1 for an empty datagram and its read error both become the one status
    // callers see.
    return result == 0 ? 0 : E_ZEL_READ_FAILED;
}

}  // namespace CollectionMessage

// Measures and checks every block first, then allocates once and fills. On success the caller owns
// the buffer and must free it with ::operator delete; a failure past the pointer check leaves null
// and 0.
int SerializeBinaryCollectionIntoBuffer(KorDataType::Binary* iBinary,
                                        KorDataType::BinaryCollection* iCollection, char** oBuffer,
                                        unsigned int* oSize) {
    if (oBuffer == nullptr || oSize == nullptr) return 1;
    *oSize = 0;
    *oBuffer = nullptr;
    const int count = iCollection != nullptr ? iCollection->GetCount() : 0;
    const int blocks = count + (iBinary != nullptr ? 1 : 0);
    NET_LOG_MESSAGE(Trace,
                    "TRACE:SerializeBinaryCollectionIntoBuffer(BinaryCollection=%1, iSize=%2, Blocks=%3)",
                    static_cast<const void*>(iCollection),
                    (iBinary != nullptr ? iBinary->GetSize() : 0u) +
                        (iCollection != nullptr ? iCollection->GetTotalSize() : 0u),
                    blocks);
    if (iCollection == nullptr) return 1;

    // Summed in 64 bits: a size that does not fit the 32-bit result is refused
    // rather than wrapped into a short buffer.
    uint64_t total = CollectionMessage::kHeaderSize;
    if (iBinary != nullptr) {
        if (!CollectionMessage::IsBlockLengthValid(blockWireSize(iBinary))) return 1;
        total += blockWireSize(iBinary);
    }
    for (int i = 0; i < count; ++i) {
        const uint64_t block = blockWireSize(iCollection->GetAt(i));
        if (!CollectionMessage::IsBlockLengthValid(block)) return 1;
        total += block;
    }
    if (total > std::numeric_limits<unsigned int>::max()) return 1;

    char* buffer = static_cast<char*>(::operator new(static_cast<size_t>(total), std::nothrow));
    if (buffer == nullptr) return 1;
    const CollectionHeader header = CollectionMessage::MakeHeader(blocks);
    std::memcpy(buffer, &header, sizeof header);
    // The total was counted with kHeaderSize, so that constant and sizeof header must stay equal.
    // A 10-byte binary and one empty element then add 14 + 4 bytes.
    char* out = buffer + sizeof header;
    if (iBinary != nullptr) out = appendBlock(out, iBinary);
    for (int i = 0; i < count; ++i) out = appendBlock(out, iCollection->GetAt(i));
    *oSize = static_cast<unsigned int>(total);
    *oBuffer = buffer;
    return 0;
}

int DeserializeBinaryCollectionFromBuffer(KorDataType::BinaryPtr& oBinary,
                                          KorDataType::BinaryCollectionPtr& oCollection, const char* iBuffer,
                                          int iSize, unsigned int& oKind) {
    if (iSize <= 0 || iBuffer == nullptr) return 1;
    const unsigned int size = static_cast<unsigned int>(iSize);
    if (size < CollectionMessage::kHeaderSize ||
        !CollectionMessage::IsHeaderFrame(iBuffer, CollectionMessage::kHeaderSize))
        return E_ZEL_READ_FAILED;
    if (!readyCollection(oCollection, oKind)) return E_ZEL_READ_FAILED;
    const int count = CollectionMessage::BlockCount(iBuffer);
    if (count > iSize) return E_ZEL_READ_FAILED;

    unsigned int offset = CollectionMessage::kHeaderSize;
    for (int i = 0; i < count; ++i) {
        if (size - offset < CollectionMessage::kBlockLengthSize) return E_ZEL_READ_FAILED;
        uint32_t wire_length = 0;
        std::memcpy(&wire_length, iBuffer + offset, sizeof wire_length);
        offset += CollectionMessage::kBlockLengthSize;
        const unsigned int block_length = WireOrder32(wire_length);
        if (!CollectionMessage::IsBlockLengthValid(block_length)) return E_ZEL_READ_FAILED;
        const unsigned int payload = block_length - CollectionMessage::kBlockLengthSize;
        if (payload > size - offset) return E_ZEL_READ_FAILED;
        KorDataType::Binary* block = KorDataType::CreateBinary(iBuffer + offset, payload, nullptr);
        if (block == nullptr) return E_ZEL_READ_FAILED;
        handOver(i, block, oBinary, oCollection);
        offset += payload;
    }
    return 0;
}
