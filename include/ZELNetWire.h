// Public: the sizes of the wire format, in one place for the library and its hosts.
#pragma once

// A frame: a 32-bit little-endian total length, these four bytes included,
// then the rest. Frames are ZEL_MIN_FRAME_SIZE to ZEL_MAX_FRAME_SIZE bytes.
constexpr unsigned int ZEL_FRAME_LENGTH_FIELD_SIZE = 4;
constexpr unsigned int ZEL_MIN_FRAME_SIZE = ZEL_FRAME_LENGTH_FIELD_SIZE;
constexpr unsigned int ZEL_MAX_FRAME_SIZE = 104857600;
// The most a frame, or a block of a collection message, carries after its
// length field.
constexpr unsigned int ZEL_MAX_FRAME_PAYLOAD = ZEL_MAX_FRAME_SIZE - ZEL_FRAME_LENGTH_FIELD_SIZE;

// A raw datagram (WriteNoHeader, ReadNoHeader) is at most this long.
constexpr unsigned int ZEL_MAX_DATAGRAM_SIZE = 8192;
// A UDP frame or collection message (Write, Read) is received into this
// many bytes and must be shorter.
constexpr unsigned int ZEL_DATAGRAM_BUFFER_SIZE = 16384;

// A collection message: a header frame of this many bytes marked with the
// collection GUID, then one block per binary, each a length field counting
// itself and the payload.
constexpr unsigned int ZEL_COLLECTION_HEADER_SIZE = 152;
constexpr unsigned int ZEL_BLOCK_LENGTH_FIELD_SIZE = 4;

// What ZELChannel::Read reports in oKind.
constexpr unsigned int ZEL_MESSAGE_KIND_FRAME = 1;
constexpr unsigned int ZEL_MESSAGE_KIND_COLLECTION = 2;
