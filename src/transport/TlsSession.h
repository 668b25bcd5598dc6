// Internal: one connection's TLS session, the connection's path to its peer once it is set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConnectionIo.h"
#include "ZELNetServerFigures.h"

// Sends encrypt and receives decrypt; the socket's waits (and their
// time-outs) are those of the plain path, and no wait on the socket holds
// the session's own lock, so a receive and a send may still run at once.
// Failures after the handshake give one Error record with OpenSSL's reason.
// A sendAvailable encrypts the piece it takes whole (TLS records cannot be
// cut back into plaintext counts) and keeps what the socket did not take of
// its ciphertext, at most one piece's; every later send sends that first.
// A receiveAvailable gives what TLS already holds, decrypted or not, and
// takes from the socket only what is there.
class TlsSession : public ConnectionIo {
public:
    enum class Step { Done, Pending, Failed };

    // The certificate the peer presented in the handshake.
    struct PeerCertificate {
        bool present = false;
        bool verified = false;
        std::string subject;
        std::vector<std::string> names;
    };
    // Empty (not present) before the handshake is done. Any thread.
    virtual PeerCertificate peerCertificate() = 0;

    // Ciphertext of earlier sends that the socket has not taken yet. Both
    // run on the sending side only (the connection's write lock).
    virtual uint64_t heldOutputBytes() = 0;
    // Sends of it what the socket takes now: 0 when none is left,
    // E_ZEL_TIMEOUT when some is, else the failure of the send.
    virtual int sendHeldOutput() = 0;

    // A client's whole handshake, waiting on the server at most the
    // handshake time-out. 0 or E_ZEL_TLS_HANDSHAKE_FAILED (with one Error
    // record that says why).
    virtual int handshake() = 0;
    // A server's handshake one step at a time, never waiting: iReadable
    // says the socket has input, so that one receive returns at once. The
    // flight a step makes is held with the output (heldOutputBytes) and
    // goes out as far as the socket takes it; what it did not take goes
    // first at the next call. Pending: call again when the socket is
    // readable, or while output is held; the handshake is done once its
    // last flight is out. Failed: one Error record says why; the connection
    // is to be closed.
    virtual Step continueHandshake(bool iReadable) = 0;
    virtual bool handshakeDone() = 0;
    // True (and the record written, once) when a handshake not done yet has
    // run past its time-out; the connection is to be closed.
    virtual bool abandonIfOverdue() = 0;
    // Why the handshake failed, once it has (continueHandshake gave Failed
    // or abandonIfOverdue true).
    virtual ZELNetHandshakeFailure handshakeFailure() const = 0;
};
