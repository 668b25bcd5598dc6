#include "ZELNetStream.h"

#include <cstring>
#include <new>

#include "NetError.h"
#include "NetLog.h"
#include "WireByteOrder.h"
#include "ZELNetConnection.h"
#include "ZELNetProtocol.h"

namespace {

// A copy of exactly the received bytes, so no allocation is made before the
// size is known; null when the memory cannot be had.
char* CopyToNewBuffer(const char* data, unsigned int size) {
    char* buffer = static_cast<char*>(::operator new(size, std::nothrow));
    if (buffer != nullptr && size != 0) std::memcpy(buffer, data, size);
    return buffer;
}

}  // namespace

ZELNetStream::ZELNetStream(ZELNetConnection* iConnection) : connection(iConnection) {}

ZELNetStream::~ZELNetStream() = default;

int ZELNetStream::net_write(SOCKET socket, const char* data, unsigned int length, unsigned int* oSent) {
    *oSent = 0;
    int sent = send(socket, data, static_cast<int>(length), 0);
    if (sent > 0) {
        *oSent = static_cast<unsigned int>(sent);
        return 0;
    }
    int error = WSAGetLastError();
    NET_LOG_MESSAGE(Error, "ZELNetStream::net_write(), socket send() error - error code = %1", error);
    return error == WinSock::WSAETIMEDOUT ? E_ZEL_TIMEOUT : E_ZEL_WRITE_FAILED;
}

int ZELNetStream::net_read(SOCKET socket, char* buffer, unsigned int length, unsigned int* oReceived) {
    int received = recv(socket, buffer, static_cast<int>(length), 0);
    if (received == 0) return E_ZEL_CONNECTION_CLOSED;
    if (received > 0) {
        *oReceived = static_cast<unsigned int>(received);
        return 0;
    }
    int error = WSAGetLastError();
    if (error == WinSock::WSAECONNRESET) return E_ZEL_CONNECTION_CLOSED;
    if (error == WinSock::WSAETIMEDOUT) return E_ZEL_TIMEOUT;
    // A receive that fails because another thread has just closed the
    // connection is expected and not worth a record.
    if (connection && connection->IsConnected())
        NET_LOG_MESSAGE(Error, "ZELNetStream::net_read(), socket recv() error, error code = %1", error);
    return E_ZEL_RECEIVE_FAILED;
}

int ZELNetStream::writeBlock(const char* data, unsigned int length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::writeBlock(length=%1)", length);
    if (length > MAX_BLOCK_SIZE) NetError::Throw(u"ZelNetStream::WriteBlock(): BlockSize exceed netbuffersize");
    if (!connection) return E_FAIL;
    if (length == 0) return 0;
    SOCKET socket = connection->getNetHandle();
    unsigned int remaining = length;
    for (;;) {
        unsigned int sent = 0;
        int result = net_write(socket, data, remaining, &sent);
        if (result != 0) return result;
        if (sent >= remaining) return 0;
        data += sent;
        remaining -= sent;
    }
}

int ZELNetStream::readBlock(char* buffer, unsigned int length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStreamI::readBlock(length=%1)", length);
    if (length == 0) return 0;
    SOCKET socket = connection ? connection->getNetHandle() : INVALID_SOCKET;
    unsigned int remaining = length;
    for (;;) {
        unsigned int received = 0;
        int result = net_read(socket, buffer, remaining, &received);
        if (result != 0) return result;
        if (received >= remaining) return 0;
        buffer += received;
        remaining -= received;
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
    return readFrame(oBuffer, length);
}

int ZELNetStream::readDatagram(char** oBuffer, unsigned int* length) {
    char datagram[DATAGRAM_BUFFER_SIZE];
    unsigned int received = 0;
    int result = net_read(connection->getNetHandle(), datagram, sizeof datagram, &received);
    if (result != 0) return result;
    // A datagram that fills the buffer may have been cut.
    if (received >= DATAGRAM_BUFFER_SIZE) return E_ZEL_RECEIVE_FAILED;
    char* buffer = CopyToNewBuffer(datagram, received);
    if (buffer == nullptr) return E_ZEL_RECEIVE_FAILED;
    *length = received;
    *oBuffer = buffer;
    return 0;
}

int ZELNetStream::readFrame(char** oBuffer, unsigned int* length) {
    unsigned int frame_length = 0;
    int result = readLength(&frame_length);
    if (result != 0) return result;
    // The rest of a refused frame stays unread: the stream is out of step
    // and the connection's callers close TCP connections after a failure.
    if (frame_length > MAX_BLOCK_SIZE || frame_length < MIN_FRAME_LENGTH) return E_ZEL_RECEIVE_FAILED;
    // The frame is received straight into the buffer handed to the caller.
    char* buffer = static_cast<char*>(::operator new(frame_length, std::nothrow));
    if (buffer == nullptr) return E_ZEL_RECEIVE_FAILED;
    // The caller gets the length in host order; the payload follows as received.
    std::memcpy(buffer, &frame_length, sizeof frame_length);
    result = readBlock(buffer + sizeof frame_length, frame_length - sizeof frame_length);
    if (result != 0) {
        ::operator delete(buffer);
        return result;
    }
    *length = frame_length;
    *oBuffer = buffer;
    return 0;
}

int ZELNetStream::writeBlockNoHeader(const char* data, unsigned int length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::writeBlockNoHeader(length=%1)", length);
    if (length > MAX_DATAGRAM_SIZE)
        NetError::Throw(u"ZelNetStream::WriteBlockNoHeader(): BlockSize exceed netbuffersize");
    if (!connection) return E_FAIL;
    if (length == 0) return 0;
    int sent = sendto(connection->getNetHandle(), data, static_cast<int>(length), 0, connection->remoteAddress(),
                      static_cast<int>(sizeof(sockaddr_in)));
    if (sent > 0) return 0;
    int error = WSAGetLastError();
    NET_LOG_MESSAGE(Error, "ZELNetStream::net_write(), socket send() error - error code = %1", error);
    return error;
}

int ZELNetStream::readBinaryNoHeader(char** oBuffer, unsigned int* length) {
    NET_LOG_MESSAGE(Trace, "ZELNetStream::readBinaryNoHeader(length=%1)", *length);
    *length = 0;
    if (!connection) return E_FAIL;
    char datagram[MAX_DATAGRAM_SIZE];
    int address_length = static_cast<int>(sizeof(sockaddr_in));
    int received = recvfrom(connection->getNetHandle(), datagram, static_cast<int>(sizeof datagram), 0,
                            connection->remoteAddress(), &address_length);
    if (received == 0) return E_ZEL_CONNECTION_CLOSED;
    if (received < 0) return E_ZEL_RECEIVE_FAILED;
    char* buffer = CopyToNewBuffer(datagram, static_cast<unsigned int>(received));
    if (buffer == nullptr) return E_ZEL_RECEIVE_FAILED;
    *length = static_cast<unsigned int>(received);
    *oBuffer = buffer;
    return 0;
}
