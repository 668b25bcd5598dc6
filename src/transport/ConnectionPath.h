// Internal: the lowest layer of a connection's transfers: one send or receive through its TLS session, else
// its socket.
#pragma once

#include <cstdint>

#include "WinSock.h"

class TlsSession;
class ZELNetConnection;

// Held by the connection beside the socket and session it names, and set
// again whenever either changes (never while a transfer runs). The block
// stream and the reply queue send and receive through it; it calls nothing
// above it but the owner's marks: each waiting call is marked as a wait on
// the peer while it runs, so that others can tell a thread held by the
// peer from one busy in the host's code, and the bytes the host's data
// took are counted for the thread statistics. The owner may be null (no
// marks, no counts).
class ConnectionPath {
public:
    ConnectionPath() = default;
    ConnectionPath(SOCKET iSocket, TlsSession* iTls, ZELNetConnection* iOwner)
        : socket_(iSocket), tls_(iTls), owner_(iOwner) {}

    // One send of at most ZELNetStream::MAX_SEND_RUN bytes, waiting as the
    // send time-out allows; a partial count is a success.
    int send(const char* data, unsigned int length, unsigned int* oSent);
    // Exactly length bytes, one send after another.
    int sendExactly(const char* data, unsigned int length);
    // Until the socket holds received bytes, as long as the receive
    // time-out allows (without one, for as long as it takes): 0,
    // E_ZEL_TIMEOUT, or E_ZEL_RECEIVE_FAILED when the socket is gone. For a
    // receive without waiting that found too little: what TLS holds then is
    // a part of a record, which only the socket's next bytes complete.
    int waitReadable();
    // Until the socket takes bytes again, as long as the send time-out
    // allows (without one, for as long as it takes): 0, E_ZEL_TIMEOUT, or
    // E_ZEL_WRITE_FAILED when the socket is gone.
    int waitWritable();
    // One receive, waiting as the receive time-out allows; *oReceived is
    // written only on success.
    int receive(char* buffer, unsigned int length, unsigned int* oReceived);
    // What the socket takes or holds now, without waiting: 0 with the count
    // (0 received: nothing is possible now is E_ZEL_TIMEOUT instead),
    // E_ZEL_CONNECTION_CLOSED at the end of the stream or a reset, else the
    // failure of a send or receive.
    int sendAvailable(const char* data, unsigned int length, unsigned int* oSent);
    int receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived);
    // Received bytes wait in the TLS session, where the socket's readiness
    // does not show them.
    bool holdsInput() const;
    // Ciphertext of earlier sends that the socket has not taken yet (none on
    // the plain path), and a send of what the socket takes of it now: 0 when
    // none is left, E_ZEL_TIMEOUT when some is, else the send's failure.
    uint64_t heldOutputBytes() const;
    int sendHeldOutput();

private:
    void count(bool iSend, int result, const unsigned int* iBytes);

    SOCKET socket_ = INVALID_SOCKET;
    TlsSession* tls_ = nullptr;
    ZELNetConnection* owner_ = nullptr;
};
