// Internal: the seam beneath a connection's transfers: its bytes go through the plain socket or a TLS
// session.
#pragma once

// Each call is one step that may wait on the peer as the socket's time-outs
// allow. One receive and one send may run at once (from two threads); two
// of the same direction never do.
class ConnectionIo {
public:
    virtual ~ConnectionIo() = default;

    // Sends up to length (> 0) bytes; *oSent is how many were taken, and a
    // partial count is a success. 0, E_ZEL_TIMEOUT or E_ZEL_WRITE_FAILED.
    virtual int send(const char* data, unsigned int length, unsigned int* oSent) = 0;
    // Receives up to length (> 0) bytes; *oReceived is written only on
    // success. 0, E_ZEL_CONNECTION_CLOSED, E_ZEL_TIMEOUT or E_ZEL_RECEIVE_FAILED.
    virtual int receive(char* buffer, unsigned int length, unsigned int* oReceived) = 0;
    // The same, never waiting on the socket: E_ZEL_TIMEOUT when nothing can
    // move now (no room in the socket, no input), E_ZEL_CONNECTION_CLOSED
    // also for a reset.
    virtual int sendAvailable(const char* data, unsigned int length, unsigned int* oSent) = 0;
    virtual int receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived) = 0;
    // Received bytes wait in user space, where a socket's readiness does not
    // show them: a receive returns some without waiting on the socket.
    virtual bool holdsInput() = 0;
};
