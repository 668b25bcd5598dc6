#include "ZELNetStream.h"

#include <cstring>
#include <new>

#include "ConnectionInput.h"
#include "IpAddress.h"
#include "NetError.h"
#include "NetLog.h"
#include "ReceiveBuffer.h"
#include "ReplyQueue.h"
#include "SteadyMilliseconds.h"
#include "WireByteOrder.h"
#include "ZELNetConnection.h"
#include "ZELNetProtocol.h"

namespace {

// A copy of exactly the received bytes, so no allocation is made before the
// size is known; null when the memory cannot be had.
char* copyToNewBuffer(const char* data, unsigned int size) {
    char* buffer = static_cast<char*>(::operator new(size, std::nothrow));
    if (buffer != nullptr && size != 0) std::memcpy(buffer, data, size);
    return buffer;
}

// A frame for the raw Read: ::operator new storage that becomes the caller's.
class RawReceiveBuffer : public ReceiveBuffer {
public:
    RawReceiveBuffer() = default;
    RawReceiveBuffer(const RawReceiveBuffer&) = delete;
    RawReceiveBuffer& operator=(const RawReceiveBuffer&) = delete;
    ~RawReceiveBuffer() override { ::operator delete(bytes_); }

    char* data() override { return bytes_; }
    bool resize(unsigned int size, unsigned int kept) override {
        char* bigger = static_cast<char*>(::operator new(size, std::nothrow));
        if (bigger == nullptr) return false;
        if (kept != 0) std::memcpy(bigger, bytes_, kept);
        ::operator delete(bytes_);
        bytes_ = bigger;
        return true;
    }
    char* release() {
        char* bytes = bytes_;
        bytes_ = nullptr;
        return bytes;
    }

private:
    char* bytes_ = nullptr;
};

}  // namespace

void ZELNetStream::refuseOversizedRun(uint64_t length) {
    if (length > MAX_BLOCK_SIZE)
        NetError::Throw(u"ZelNetStream::WriteBlock(): BlockSize exceed netbuffersize");
}

int ZELNetStream::keepTimeout(int result, int otherwise) {
    if (result == 0 || result == E_ZEL_TIMEOUT) return result;
    return otherwise;
}

ZELNetStream::ZELNetStream(ZELNetConnection* iConnection)
    : connection(iConnection), beneath(iConnection != nullptr ? iConnection->streamBeneath() : Beneath()) {}

ZELNetStream::ZELNetStream(ZELNetConnection* iConnection, ReplyQueue::Turn* iReplies)
    : ZELNetStream(iConnection) {
    beneath.replies = iReplies;
}

ZELNetStream::ZELNetStream(ZELNetConnection* iConnection, KorSynch::CriticalSection* iInputLock)
    : ZELNetStream(iConnection) {
    beneath.input_lock = iInputLock;
}

ZELNetStream::~ZELNetStream() = default;

int ZELNetStream::net_read(char* buffer, unsigned int length, unsigned int* oReceived) {
    // Buffered bytes were counted when they left the socket.
    if (beneath.input != nullptr && !beneath.input->empty()) {
        *oReceived = beneath.input->take(buffer, length, SteadyMilliseconds());
        return 0;
    }
    if (beneath.input_lock != nullptr) return receiveBesideReactor(buffer, length, oReceived);
    return beneath.path.receive(buffer, length, oReceived);
}

int ZELNetStream::receiveBesideReactor(char* buffer, unsigned int length,
                                       unsigned int* oReceived) R7NET_NO_THREAD_SAFETY_ANALYSIS {
    for (;;) {
        int result = beneath.path.receiveAvailable(buffer, length, oReceived);
        if (result != E_ZEL_TIMEOUT) return result;
        // The network thread's looks at the input take this lock: it must
        // not wait for a peer that is slow to send.
        beneath.input_lock->Leave();
        result = beneath.path.waitReadable();
        beneath.input_lock->Enter();
        if (result != 0) return result;
    }
}

int ZELNetStream::writeBlock(const char* data, unsigned int length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::writeBlock(length=%1)", length);
    refuseOversizedRun(length);
    if (!connection) return E_FAIL;
    if (length == 0) return 0;
    if (beneath.replies != nullptr) return writeReply(data, length);
    return beneath.path.sendExactly(data, length);
}

int ZELNetStream::writeReply(const char* data, unsigned int length) {
    return beneath.replies->write(data, length);
}

void ZELNetStream::traceFrameRead(unsigned int iLength, unsigned int iFrameLength) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::readBinary(length=%1)", iLength);
    traceReadBlock(MIN_FRAME_LENGTH);
    traceReadBlock(iFrameLength - MIN_FRAME_LENGTH);
}

void ZELNetStream::traceReadBlock(unsigned int length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStreamI::readBlock(length=%1)", length);
}

int ZELNetStream::readBlock(char* buffer, unsigned int length) {
    traceReadBlock(length);
    return receiveExactly(buffer, length);
}

int ZELNetStream::receiveExactly(char* buffer, unsigned int length) {
    if (length == 0) return 0;
    unsigned int remaining = length;
    for (;;) {
        unsigned int received = 0;
        int result = net_read(buffer, remaining, &received);
        if (result != 0) return result;
        if (received >= remaining) return 0;
        buffer += received;
        remaining -= received;
    }
}

int ZELNetStream::readRun(ReceiveBuffer& storage, unsigned int length) {
    traceReadBlock(length);
    return receiveGrowing(storage, nullptr, 0, length);
}

int ZELNetStream::receiveGrowing(ReceiveBuffer& storage, const char* known, unsigned int known_size,
                                 unsigned int length) {
    unsigned int room = length < FIRST_RECEIVE_ROOM ? length : FIRST_RECEIVE_ROOM;
    if (!storage.resize(room, 0)) return E_ZEL_RECEIVE_FAILED;
    if (known_size != 0) std::memcpy(storage.data(), known, known_size);
    unsigned int filled = known_size;
    for (;;) {
        const int result = receiveExactly(storage.data() + filled, room - filled);
        if (result != 0) return result;
        filled = room;
        if (filled == length) return 0;
        // Growing fourfold keeps the copies to a third of the run and the
        // steps few: each step is a fresh allocation whose pages fault in,
        // and doubling measured several times slower on 1 MB frames.
        room = room > length / ROOM_GROWTH ? length : room * ROOM_GROWTH;
        if (!storage.resize(room, filled)) return E_ZEL_RECEIVE_FAILED;
    }
}

int ZELNetStream::readLength(unsigned int* oLength) {
    uint32_t wire_length = 0;
    int result = readBlock(reinterpret_cast<char*>(&wire_length), sizeof wire_length);
    if (result != 0) return result;
    *oLength = WireOrder32(wire_length);
    return 0;
}

int ZELNetStream::readBinary(char** oBuffer, unsigned int* length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::readBinary(length=%1)", *length);
    if (!connection) return E_FAIL;
    if (ZELIsDatagramProtocol(connection->GetProtocol())) return readDatagram(oBuffer, length);
    RawReceiveBuffer storage;
    const int result = receiveFrame(storage, length);
    if (result == 0) *oBuffer = storage.release();
    return result;
}

int ZELNetStream::readFrame(ReceiveBuffer& storage, unsigned int* length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::readBinary(length=%1)", *length);
    if (!connection) return E_FAIL;
    return receiveFrame(storage, length);
}

int ZELNetStream::readDatagram(char** oBuffer, unsigned int* length) {
    const char* held = nullptr;
    unsigned int held_length = 0;
    bool cut = false;
    if (connection->takeDatagram(&held, &held_length, &cut)) {
        if (cut || held_length >= DATAGRAM_BUFFER_SIZE) return E_ZEL_RECEIVE_FAILED;
        // An empty datagram reads as a receive of 0 bytes from the socket does.
        if (held_length == 0) return E_ZEL_CONNECTION_CLOSED;
        return handOverDatagram(held, held_length, oBuffer, length);
    }
    char datagram[DATAGRAM_BUFFER_SIZE];
    unsigned int received = 0;
    int result = net_read(datagram, sizeof datagram, &received);
    if (result != 0) return result;
    // A datagram that fills the buffer may have been cut.
    if (received >= DATAGRAM_BUFFER_SIZE) return E_ZEL_RECEIVE_FAILED;
    return handOverDatagram(datagram, received, oBuffer, length);
}

int ZELNetStream::receiveFrame(ReceiveBuffer& storage, unsigned int* length) {
    unsigned int frame_length = 0;
    int result = readLength(&frame_length);
    if (result != 0) return result;
    // The rest of a refused frame stays unread: the stream is out of step
    // and the connection's callers close TCP connections after a failure.
    if (frame_length > MAX_BLOCK_SIZE || frame_length < MIN_FRAME_LENGTH) return E_ZEL_RECEIVE_FAILED;
    traceReadBlock(frame_length - MIN_FRAME_LENGTH);
    // The frame is received straight into the storage handed to the caller;
    // a peer must send the bytes it makes this side hold. The caller gets
    // the length in host order; the payload follows as received.
    result = receiveGrowing(storage, reinterpret_cast<const char*>(&frame_length), sizeof frame_length,
                            frame_length);
    if (result != 0) return result;
    *length = frame_length;
    return 0;
}

int ZELNetStream::handOverDatagram(const char* data, unsigned int size, char** oBuffer,
                                   unsigned int* length) {
    char* buffer = copyToNewBuffer(data, size);
    if (buffer == nullptr) return E_ZEL_RECEIVE_FAILED;
    *length = size;
    *oBuffer = buffer;
    return 0;
}

int ZELNetStream::writeBlockNoHeader(const char* data, unsigned int length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::writeBlockNoHeader(length=%1)", length);
    if (length > MAX_DATAGRAM_SIZE)
        NetError::Throw(u"ZelNetStream::WriteBlockNoHeader(): BlockSize exceed netbuffersize");
    if (!connection) return E_FAIL;
    if (length == 0) return 0;
    // Raw bytes of a buffered stream connection go behind its queued reply.
    if (beneath.replies != nullptr && !ZELIsDatagramProtocol(connection->GetProtocol()))
        return writeReply(data, length);
    const sockaddr_storage peer = connection->peerAddress();
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&peer);
    int sent =
        sendto(connection->getNetHandle(), data, static_cast<int>(length), 0, to, SocketRecordLength(to));
    connection->countTransferred(true, sent);
    if (sent > 0) return 0;
    int error = WSAGetLastError();
    NET_LOG_MESSAGE(Error, "ZELNetStream::net_write(), socket send() error - error code = %1", error);
    return error;
}

int ZELNetStream::readBinaryNoHeader(char** oBuffer, unsigned int* length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::readBinaryNoHeader(length=%1)", *length);
    *length = 0;
    if (!connection) return E_FAIL;
    const char* held = nullptr;
    unsigned int held_length = 0;
    bool cut = false;
    if (connection->takeDatagram(&held, &held_length, &cut)) {
        // Too long for this read's buffer: gone, as recvfrom would report it.
        if (cut || held_length > MAX_DATAGRAM_SIZE) return E_ZEL_RECEIVE_FAILED;
        if (held_length == 0) return E_ZEL_CONNECTION_CLOSED;
        return handOverDatagram(held, held_length, oBuffer, length);
    }
    if (beneath.input != nullptr && !beneath.input->empty()) return takeBufferedRun(oBuffer, length);
    char datagram[MAX_DATAGRAM_SIZE];
    // The sender is received beside the datagram and recorded in one step,
    // so a writer answering meanwhile never sees half of two addresses.
    sockaddr_storage sender{};
    int address_length = static_cast<int>(sizeof sender);
    int received = recvfrom(connection->getNetHandle(), datagram, static_cast<int>(sizeof datagram), 0,
                            reinterpret_cast<sockaddr*>(&sender), &address_length);
    if (received >= 0) connection->setPeerAddress(sender);
    connection->countTransferred(false, received);
    if (received == 0) return E_ZEL_CONNECTION_CLOSED;
    if (received < 0) return E_ZEL_RECEIVE_FAILED;
    return handOverDatagram(datagram, static_cast<unsigned int>(received), oBuffer, length);
}

int ZELNetStream::takeBufferedRun(char** oBuffer, unsigned int* length) {
    const uint64_t held = beneath.input->size();
    const unsigned int size = held < MAX_DATAGRAM_SIZE ? static_cast<unsigned int>(held) : MAX_DATAGRAM_SIZE;
    char* bytes = static_cast<char*>(::operator new(size, std::nothrow));
    if (bytes == nullptr) return E_ZEL_RECEIVE_FAILED;
    *length = beneath.input->take(bytes, size, SteadyMilliseconds());
    *oBuffer = bytes;
    return 0;
}
