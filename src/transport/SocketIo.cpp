/*
 * Each call makes one attempt on the socket and turns its outcome into 0 with a byte count or an
 * E_ZEL code, so callers need not know socket error numbers. The plain pair may wait as long as
 * the socket's own time-outs allow, while the Available pair does what is possible at once and
 * reports would-block as E_ZEL_TIMEOUT. A short count is a success, and going on with the rest is
 * left to the caller.
 */
#include "SocketIo.h"

#include "NetLog.h"
#include "ZELNetConnection.h"
#include "ZELNetStatus.h"

int SocketIo::send(const char* data, unsigned int length, unsigned int* oSent) {
    *oSent = 0;
    const int sent = WinSock::send(socket_, data, static_cast<int>(length), 0);
    if (sent > 0) {
        *oSent = static_cast<unsigned int>(sent);
        return 0;
    }
    const int error = WSAGetLastError();
    NET_LOG_MESSAGE(Error, "ZELNetStream::net_write(), socket send() error - error code = %1", error);
    return error == WinSock::WSAETIMEDOUT ? E_ZEL_TIMEOUT : E_ZEL_WRITE_FAILED;
}

int SocketIo::receive(char* buffer, unsigned int length, unsigned int* oReceived) {
    const int received = WinSock::recv(socket_, buffer, static_cast<int>(length), 0);
    // A stream receive gives 0 once the peer has ended its side in order; it sets no error code,
    // so it is handled before WSAGetLastError is asked.
    if (received == 0) return E_ZEL_CONNECTION_CLOSED;
    if (received > 0) {
        *oReceived = static_cast<unsigned int>(received);
        return 0;
    }
    const int error = WSAGetLastError();
    // A reset is reported like an orderly close and leaves no record.
    if (error == WinSock::WSAECONNRESET) return E_ZEL_CONNECTION_CLOSED;
    if (error == WinSock::WSAETIMEDOUT) return E_ZEL_TIMEOUT;
    // A receive that fails because another thread has just closed the
    // connection is expected and not worth a record.
    if (owner_ != nullptr && owner_->IsConnected())
        NET_LOG_MESSAGE(Error, "ZELNetStream::net_read(), socket recv() error, error code = %1", error);
    return E_ZEL_RECEIVE_FAILED;
}

int SocketIo::sendAvailable(const char* data, unsigned int length, unsigned int* oSent) {
    *oSent = 0;
    const int sent = WinSock::SendAvailable(socket_, data, static_cast<int>(length));
    // Unlike in send, a count of 0 is a success here.
    if (sent >= 0) {
        *oSent = static_cast<unsigned int>(sent);
        return 0;
    }
    const int error = WSAGetLastError();
    if (error == WinSock::WSAEWOULDBLOCK) return E_ZEL_TIMEOUT;
    NET_LOG_MESSAGE(Error, "ZELNetStream::net_write(), socket send() error - error code = %1", error);
    return error == WinSock::WSAECONNRESET ? E_ZEL_CONNECTION_CLOSED : E_ZEL_WRITE_FAILED;
}

int SocketIo::receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived) {
    const int received = WinSock::ReceiveAvailable(socket_, buffer, static_cast<int>(length));
    if (received == 0) return E_ZEL_CONNECTION_CLOSED;
    if (received > 0) {
        *oReceived = static_cast<unsigned int>(received);
        return 0;
    }
    const int error = WSAGetLastError();
    if (error == WinSock::WSAEWOULDBLOCK) return E_ZEL_TIMEOUT;
    if (error == WinSock::WSAECONNRESET) return E_ZEL_CONNECTION_CLOSED;
    if (owner_ != nullptr && owner_->IsConnected())
        NET_LOG_MESSAGE(Error, "ZELNetStream::net_read(), socket recv() error, error code = %1", error);
    return E_ZEL_RECEIVE_FAILED;
}
