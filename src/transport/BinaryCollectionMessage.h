// Internal: the collection message format (a 152-byte marked header frame, then one block per binary).
#pragma once

#include <cstdint>

#include "Binary.h"
#include "BinaryCollection.h"
#include "WireByteOrder.h"

// The header frame as it lies on the wire; fields in wire order.
struct CollectionHeader {
    uint32_t frame_length;
    int32_t block_count;
    WireGuid marker;
    uint8_t reserved[128];
};
static_assert(sizeof(CollectionHeader) == 152, "the collection header is 152 bytes");

namespace CollectionMessage {

constexpr unsigned int kHeaderSize = sizeof(CollectionHeader);
// A block's length field counts its own four bytes, like a frame's.
constexpr unsigned int kBlockLengthSize = 4;
constexpr int kCollectionKind = 2;
constexpr int kFrameKind = 1;

// The header for block_count blocks, in wire order, reserved bytes zero.
CollectionHeader MakeHeader(int block_count);
// True for a frame that is exactly a header: 152 bytes with the marker.
bool IsHeaderFrame(const char* frame, unsigned int length);
// The block count of a header frame, read as a signed value.
int BlockCount(const char* frame);
// Hands block i over: block 0 replaces oBinary, later ones are appended.
void HandOver(int index, KorDataType::Binary* block, KorDataType::BinaryPtr& oBinary,
              KorDataType::BinaryCollectionPtr& oCollection);

}  // namespace CollectionMessage

// The whole message in one new buffer (::operator new, the caller's), byte
// for byte what the stream path sends for the same arguments. iBinary may be
// null (no leading block). 0, or 1 for a null out-parameter, a null
// collection, or a message too large to size.
int SerializeBinaryCollectionIntoBuffer(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection,
                                        char** oBuffer, unsigned int* oSize);

// Takes a message apart without ever reading past iBuffer + iSize. 0; 1 for
// no buffer; E_ZEL_READ_FAILED for a buffer that is not a well-formed
// message (the blocks decoded before the bad one stay handed over).
int DeserializeBinaryCollectionFromBuffer(KorDataType::BinaryPtr& oBinary, KorDataType::BinaryCollectionPtr& oCollection,
                                          const char* iBuffer, int iSize, unsigned int& oKind);
