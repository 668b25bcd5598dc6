// Internal: the collection message format (a 152-byte marked header frame, then one block per binary), on
// both paths.
#pragma once

#include <cstdint>

#include "Binary.h"
#include "BinaryCollection.h"
#include "WireByteOrder.h"
#include "ZELNetWire.h"

class ConnectionInput;
class ZELNetStream;

// The header frame as it lies on the wire; fields in wire order.
struct CollectionHeader {
    uint32_t frame_length;
    int32_t block_count;
    WireGuid marker;
    uint8_t reserved[128];
};
static_assert(sizeof(CollectionHeader) == ZEL_COLLECTION_HEADER_SIZE, "the collection header is 152 bytes");

namespace CollectionMessage {

constexpr unsigned int kHeaderSize = sizeof(CollectionHeader);
// A block's length field counts its own four bytes, like a frame's.
constexpr unsigned int kBlockLengthSize = ZEL_BLOCK_LENGTH_FIELD_SIZE;
// What a received block costs beyond its payload (its binary object and its
// slot in the collection), counted against a message's limit so that even
// empty blocks cannot make a reader hold more than the limit.
constexpr unsigned int kBlockBookkeeping = 64;
// The default of the largest total a received collection message may make a
// reader hold (payloads plus bookkeeping); no ordinary host comes near it.
constexpr unsigned int kDefaultReceiveLimit = 256u << 20;
constexpr int kCollectionKind = static_cast<int>(ZEL_MESSAGE_KIND_COLLECTION);
constexpr int kFrameKind = static_cast<int>(ZEL_MESSAGE_KIND_FRAME);

// A block length field a reader accepts and a writer may produce: from 4
// (an empty payload) to the largest frame, on every path.
bool IsBlockLengthValid(uint64_t block_length);
// The header for block_count blocks, in wire order, reserved bytes zero.
CollectionHeader MakeHeader(int block_count);
// True for a frame that is exactly a header: 152 bytes with the marker.
bool IsHeaderFrame(const char* frame, unsigned int length);
// The block count of a header frame, read as a signed value.
int BlockCount(const char* frame);

// Throws the stream's oversized-run error if any block of the message could
// not be read back, before anything is sent. iBinary may be null.
void RefuseOversizedBlocks(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection);
// The stream path: the header, then each block's length and payload from
// where they lie. 0, E_ZEL_TIMEOUT or E_ZEL_WRITE_FAILED.
int WriteToStream(ZELNetStream& stream, KorDataType::Binary* iBinary,
                  KorDataType::BinaryCollection* iCollection);
// The datagram path: the serialized message in one datagram. 0 or E_ZEL_WRITE_FAILED.
int WriteDatagram(ZELNetStream& stream, KorDataType::Binary* iBinary,
                  KorDataType::BinaryCollection* iCollection);
// One frame or one collection message from a stream; each block's payload is
// received straight into the binary that keeps it. A message whose blocks
// would make the reader hold more than `limit` bytes ends at the first block
// past it. 0, E_ZEL_TIMEOUT or E_ZEL_READ_FAILED.
int ReadFromStream(ZELNetStream& stream, unsigned int limit, KorDataType::BinaryPtr& oBinary,
                   KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind);
// The message at the front of a connection's input buffer, taken as
// ReadFromStream would read it from the same bytes (with the same records),
// once the buffer has found it whole: each block copied once, straight into
// the binary that keeps it. -1 (nothing taken) while the front holds no
// whole message; else 0 or E_ZEL_READ_FAILED.
int TakeWhole(ConnectionInput& input, unsigned int limit, int64_t nowMs, KorDataType::BinaryPtr& oBinary,
              KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind);
// One datagram holding one collection message. 0 or E_ZEL_READ_FAILED.
int ReadDatagram(ZELNetStream& stream, KorDataType::BinaryPtr& oBinary,
                 KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind);

}  // namespace CollectionMessage

// The whole message in one new buffer (::operator new, the caller's), byte
// for byte what the stream path sends for the same arguments. iBinary may be
// null (no leading block). 0, or 1 for a null out-parameter, a null
// collection, a block too large to be read back, or a message too large to size.
int SerializeBinaryCollectionIntoBuffer(KorDataType::Binary* iBinary,
                                        KorDataType::BinaryCollection* iCollection, char** oBuffer,
                                        unsigned int* oSize);

// Takes a message apart without ever reading past iBuffer + iSize. 0; 1 for
// no buffer; E_ZEL_READ_FAILED for a buffer that is not a well-formed
// message or when no collection can be made (the blocks decoded before the
// bad one stay handed over).
int DeserializeBinaryCollectionFromBuffer(KorDataType::BinaryPtr& oBinary,
                                          KorDataType::BinaryCollectionPtr& oCollection, const char* iBuffer,
                                          int iSize, unsigned int& oKind);
