// Internal: the block stream, which frames a connection's data on the wire and reads it back.
#pragma once

#include <cstdint>

#include "ConnectionPath.h"
#include "CriticalSection.h"
#include "ReplyQueue.h"
#include "StrongPtr.h"
#include "WinSock.h"
#include "ZELNetWire.h"

class ConnectionInput;
class ReceiveBuffer;
class ZELNetConnection;

// Built on the stack for one connection operation before the direction's
// lock of the connection is taken, and used only under it. Its calls go one
// way, down: a buffered server connection's input buffer and reply queue
// sit beneath it, above the connection's path (its TLS session, else the
// socket), so a receive takes buffered bytes first, in order, and a run
// written joins the one reply queue. Frames are sent as given (the caller's
// buffer already starts with its 32-bit little-endian total length) and
// read back one at a time; UDP takes datagrams whole. Buffers handed out
// come from ::operator new and belong to the caller (::operator delete).
class ZELNetStream {
public:
    // Largest run writeBlock sends and largest frame readBinary accepts.
    static constexpr unsigned int MAX_BLOCK_SIZE = ZEL_MAX_FRAME_SIZE;
    // Most bytes one send call is given: a longer run goes out in several
    // calls, so a slow peer that keeps taking bytes is seen to move.
    static constexpr unsigned int MAX_SEND_RUN = 65536;
    // Largest datagram of writeBlockNoHeader and readBinaryNoHeader.
    static constexpr unsigned int MAX_DATAGRAM_SIZE = ZEL_MAX_DATAGRAM_SIZE;
    // UDP receive buffer of readBinary; a datagram filling it may be cut.
    static constexpr unsigned int DATAGRAM_BUFFER_SIZE = ZEL_DATAGRAM_BUFFER_SIZE;
    // A frame length counts its own four bytes.
    static constexpr unsigned int MIN_FRAME_LENGTH = ZEL_MIN_FRAME_SIZE;
    // Room given to a run before any of it has arrived; it then grows by
    // ROOM_GROWTH each time it fills, up to the announced length.
    static constexpr unsigned int FIRST_RECEIVE_ROOM = 65536;
    static constexpr unsigned int ROOM_GROWTH = 4;

    // Throws the library's error object for a run above MAX_BLOCK_SIZE: the
    // one refusal of every frame and collection block that a writer is given.
    static void refuseOversizedRun(uint64_t length);
    // A stream result as a connection operation reports it: success and a
    // time-out stay, every other failure becomes `otherwise`.
    static int keepTimeout(int result, int otherwise);

    // What the stream of a connection goes through: its path, and on a
    // buffered server connection the buffers above the path (null
    // otherwise): its input, and for a write the writer's turn at its
    // reply queue.
    struct Beneath {
        ConnectionPath path;
        ConnectionInput* input = nullptr;
        ReplyQueue::Turn* replies = nullptr;
        // A host thread's read beside the reactor: the input's lock, let go
        // while the read waits on the peer.
        KorSynch::CriticalSection* input_lock = nullptr;
    };

    // Holds a counted reference to the connection for the stream's life, so
    // the connection outlives the operation even if the host lets it go.
    explicit ZELNetStream(ZELNetConnection* connection);
    // A write's stream on a buffered server connection: its runs go through
    // the writer's turn (null: straight through the path).
    ZELNetStream(ZELNetConnection* connection, ReplyQueue::Turn* replies);
    // A host thread's read of a buffered server connection outside
    // Dispatch, which lets input_lock go while it waits on the peer.
    ZELNetStream(ZELNetConnection* connection, KorSynch::CriticalSection* input_lock);
    virtual ~ZELNetStream();
    ZELNetStream(const ZELNetStream&) = delete;
    ZELNetStream& operator=(const ZELNetStream&) = delete;

    // Sends length bytes unchanged; throws the library's error object above
    // MAX_BLOCK_SIZE before sending anything.
    int writeBlock(const char* data, unsigned int length);
    // Receives exactly length bytes.
    int readBlock(char* buffer, unsigned int length);
    // The next 4-byte length field, in host order.
    int readLength(unsigned int* oLength);
    // One frame (length field included) or, over UDP, one datagram.
    int readBinary(char** oBuffer, unsigned int* length);
    // The records readBinary writes for a frame of iFrameLength bytes, for
    // a frame taken whole from a connection's input buffer instead
    // (iLength: the caller's length before the read).
    static void traceFrameRead(unsigned int iLength, unsigned int iFrameLength);
    // Every run received, whatever its storage, is traced as readBlock.
    static void traceReadBlock(unsigned int length);
    // One frame of a stream protocol, length field included, into storage
    // the caller picks; on success *length is the frame length and storage
    // holds exactly that many bytes.
    int readFrame(ReceiveBuffer& storage, unsigned int* length);
    // Exactly length bytes into storage that grows as they arrive (exactly
    // length bytes of room at the end); E_ZEL_RECEIVE_FAILED when the memory
    // cannot be had. Traced as readBlock.
    int readRun(ReceiveBuffer& storage, unsigned int length);
    // One datagram to the connection's peer address; 0 or the socket error
    // number itself. Throws above MAX_DATAGRAM_SIZE.
    int writeBlockNoHeader(const char* data, unsigned int length);
    // One datagram; its sender becomes the connection's peer address.
    int readBinaryNoHeader(char** oBuffer, unsigned int* length);

    // Bytes the input buffer holds, else one receive through the path;
    // *oReceived is written only on success.
    int net_read(char* buffer, unsigned int length, unsigned int* oReceived);

private:
    // A run of a buffered connection, into its reply queue.
    int writeReply(const char* data, unsigned int length);
    // One receive that waits on the peer with input_lock let go.
    int receiveBesideReactor(char* buffer, unsigned int length, unsigned int* oReceived);
    // What the input buffer holds, up to a datagram's size, for the raw read.
    int takeBufferedRun(char** oBuffer, unsigned int* length);
    int receiveFrame(ReceiveBuffer& storage, unsigned int* length);
    // A run of length bytes into storage, its first known_size bytes taken
    // from `known` and the rest received, the room growing as they arrive.
    int receiveGrowing(ReceiveBuffer& storage, const char* known, unsigned int known_size,
                       unsigned int length);
    // readBlock without its trace.
    int receiveExactly(char* buffer, unsigned int length);
    int readDatagram(char** oBuffer, unsigned int* length);
    // A copy of a received datagram for the caller.
    static int handOverDatagram(const char* data, unsigned int size, char** oBuffer, unsigned int* length);

    KorBase::StrongPtr<ZELNetConnection> connection;
    Beneath beneath;
};
