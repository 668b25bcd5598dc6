#include "BinaryCollectionMessage.h"

#include <cstring>
#include <limits>
#include <new>

#include "NetLog.h"
#include "ZELNetStatus.h"

namespace {

// {49E20037-A19E-45EA-AAE6-4BE58094C24E}, in host order.
constexpr WireGuid kCollectionMarker = {0x49E20037u, 0xA19Eu, 0x45EAu, {0xAA, 0xE6, 0x4B, 0xE5, 0x80, 0x94, 0xC2, 0x4E}};
constexpr unsigned int kMarkerOffset = 8;
constexpr unsigned int kBlockCountOffset = 4;

WireGuid WireMarker() { return WireOrderGuid(kCollectionMarker); }

char* AppendBlock(char* out, const KorDataType::Binary* binary) {
    const unsigned int size = binary != nullptr ? binary->GetSize() : 0;
    const uint32_t wire_length = WireOrder32(size + CollectionMessage::kBlockLengthSize);
    std::memcpy(out, &wire_length, sizeof wire_length);
    out += sizeof wire_length;
    if (size != 0) std::memcpy(out, binary->GetData(), size);
    return out + size;
}

uint64_t BlockWireSize(const KorDataType::Binary* binary) {
    return uint64_t{CollectionMessage::kBlockLengthSize} + (binary != nullptr ? binary->GetSize() : 0);
}

}  // namespace

namespace CollectionMessage {

CollectionHeader MakeHeader(int block_count) {
    CollectionHeader header;
    std::memset(&header, 0, sizeof header);
    header.frame_length = WireOrder32(kHeaderSize);
    header.block_count = static_cast<int32_t>(WireOrder32(static_cast<uint32_t>(block_count)));
    header.marker = WireMarker();
    return header;
}

bool IsHeaderFrame(const char* frame, unsigned int length) {
    if (length != kHeaderSize) return false;
    const WireGuid marker = WireMarker();
    return std::memcmp(frame + kMarkerOffset, &marker, sizeof marker) == 0;
}

int BlockCount(const char* frame) {
    uint32_t wire_count = 0;
    std::memcpy(&wire_count, frame + kBlockCountOffset, sizeof wire_count);
    return static_cast<int>(WireOrder32(wire_count));
}

void HandOver(int index, KorDataType::Binary* block, KorDataType::BinaryPtr& oBinary,
              KorDataType::BinaryCollectionPtr& oCollection) {
    if (index == 0)
        oBinary = block;
    else
        oCollection->Add(block);
}

}  // namespace CollectionMessage

int SerializeBinaryCollectionIntoBuffer(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection,
                                        char** oBuffer, unsigned int* oSize) {
    if (oBuffer == nullptr || oSize == nullptr) return 1;
    *oSize = 0;
    *oBuffer = nullptr;
    const int count = iCollection != nullptr ? iCollection->GetCount() : 0;
    const int blocks = count + (iBinary != nullptr ? 1 : 0);
    NET_LOG_MESSAGE(Trace, "TRACE:SerializeBinaryCollectionIntoBuffer(BinaryCollection=%1, iSize=%2, Blocks=%3)",
                    static_cast<const void*>(iCollection),
                    (iBinary != nullptr ? iBinary->GetSize() : 0u) + (iCollection != nullptr ? iCollection->GetTotalSize() : 0u),
                    blocks);
    if (iCollection == nullptr) return 1;

    // Summed in 64 bits: a size that does not fit the 32-bit result is refused
    // rather than wrapped into a short buffer.
    uint64_t total = CollectionMessage::kHeaderSize;
    if (iBinary != nullptr) total += BlockWireSize(iBinary);
    for (int i = 0; i < count; ++i) total += BlockWireSize(iCollection->GetAt(i));
    if (total > std::numeric_limits<unsigned int>::max()) return 1;

    char* buffer = static_cast<char*>(::operator new(static_cast<size_t>(total), std::nothrow));
    if (buffer == nullptr) return 1;
    const CollectionHeader header = CollectionMessage::MakeHeader(blocks);
    std::memcpy(buffer, &header, sizeof header);
    char* out = buffer + sizeof header;
    if (iBinary != nullptr) out = AppendBlock(out, iBinary);
    for (int i = 0; i < count; ++i) out = AppendBlock(out, iCollection->GetAt(i));
    *oSize = static_cast<unsigned int>(total);
    *oBuffer = buffer;
    return 0;
}

int DeserializeBinaryCollectionFromBuffer(KorDataType::BinaryPtr& oBinary, KorDataType::BinaryCollectionPtr& oCollection,
                                          const char* iBuffer, int iSize, unsigned int& oKind) {
    if (iSize <= 0 || iBuffer == nullptr) return 1;
    const unsigned int size = static_cast<unsigned int>(iSize);
    if (size < CollectionMessage::kHeaderSize || !CollectionMessage::IsHeaderFrame(iBuffer, CollectionMessage::kHeaderSize))
        return E_ZEL_READ_FAILED;
    oKind = CollectionMessage::kCollectionKind;
    if (!oCollection) oCollection = KorDataType::CreateBinaryCollection();
    const int count = CollectionMessage::BlockCount(iBuffer);
    if (count > iSize) return E_ZEL_READ_FAILED;

    unsigned int offset = CollectionMessage::kHeaderSize;
    for (int i = 0; i < count; ++i) {
        if (size - offset < CollectionMessage::kBlockLengthSize) return E_ZEL_READ_FAILED;
        uint32_t wire_length = 0;
        std::memcpy(&wire_length, iBuffer + offset, sizeof wire_length);
        offset += CollectionMessage::kBlockLengthSize;
        // Unsigned on purpose: a length below 4 becomes a huge payload that
        // the bounds test below refuses.
        const unsigned int payload = WireOrder32(wire_length) - CollectionMessage::kBlockLengthSize;
        if (payload > size || payload > size - offset) return E_ZEL_READ_FAILED;
        KorDataType::Binary* block = KorDataType::CreateBinary(iBuffer + offset, payload, nullptr);
        if (block == nullptr) return E_ZEL_READ_FAILED;
        CollectionMessage::HandOver(i, block, oBinary, oCollection);
        offset += payload;
    }
    return 0;
}
