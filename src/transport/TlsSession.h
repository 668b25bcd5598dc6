// Internal: one connection's TLS session, the connection's path to its peer once it is set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ConnectionIo.h"
#include "TlsEngine.h"
#include "WinSock.h"
#include "ZELNetServerFigures.h"

class ZELNetConnection;

// Drives a TlsEngine, which never sees a socket, over the connection's
// socket: every socket call is this session's, through the sockets layer.
// Sends encrypt and receives decrypt; the socket's waits (and their
// time-outs) are those of the plain path, and no wait on the socket holds
// the engine's lock, so a receive and a send may still run at once.
// Failures after the handshake give one Error record with the engine's
// reason. A sendAvailable encrypts the piece it takes whole (TLS records
// cannot be cut back into plaintext counts) and keeps what the socket did
// not take of its ciphertext, at most one piece's; every later send sends
// that first. A receiveAvailable gives what TLS already holds, decrypted
// or not, and takes from the socket only what is there; only when it fails
// does it wait, sending the engine's alert as the socket's send time-out
// allows (without one, until the socket takes it).
class TlsSession final : public ConnectionIo {
public:
    enum class Step { Done, Pending, Failed };

    // iOwner (may be null) has its wait on the peer restarted as bytes
    // move. iPeer names the peer in records ("127.0.0.1:4711").
    TlsSession(std::unique_ptr<TlsEngine> iEngine, SOCKET iSocket, ZELNetConnection* iOwner,
               std::string iPeer, unsigned int iHandshakeTimeoutMs);
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    int send(const char* data, unsigned int length, unsigned int* oSent) override;
    int receive(char* buffer, unsigned int length, unsigned int* oReceived) override;
    int sendAvailable(const char* data, unsigned int length, unsigned int* oSent) override;
    int receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived) override;
    bool holdsInput() override { return engine->holdsInput(); }

    using PeerCertificate = TlsEngine::PeerCertificate;
    // Empty (not present) before the handshake is done. Any thread.
    PeerCertificate peerCertificate() { return engine->peerCertificate(); }

    // Ciphertext of earlier sends (or a server's handshake flights) that
    // the socket has not taken yet. Both run on the sending side only (the
    // connection's write lock), which is the connection's output path.
    uint64_t heldOutputBytes() const { return held.size - held_offset; }
    // Sends of it what the socket takes now: 0 when none is left,
    // E_ZEL_TIMEOUT when some is, else the failure of the send.
    int sendHeldOutput() { return sendHeld(false); }

    // A client's whole handshake, waiting on the server at most the
    // handshake time-out. 0 or E_ZEL_TLS_HANDSHAKE_FAILED (with one Error
    // record that says why).
    int handshake();
    // A server's handshake one step at a time, never waiting: iReadable
    // says the socket has input, so that one receive returns at once. The
    // flight a step makes is held with the output (heldOutputBytes) and
    // goes out as far as the socket takes it; what it did not take goes
    // first at the next call. Pending: call again when the socket is
    // readable, or while output is held; the handshake is done once its
    // last flight is out. Failed: one Error record says why; the connection
    // is to be closed.
    Step continueHandshake(bool iReadable);
    bool handshakeDone() const { return done; }
    // True (and the record written, once) when a handshake not done yet has
    // run past its time-out; the connection is to be closed.
    bool abandonIfOverdue();
    // Why the handshake failed, once it has (continueHandshake gave Failed
    // or abandonIfOverdue true).
    ZELNetHandshakeFailure handshakeFailure() const { return failure; }

private:
    // Sends what is held: waiting on the socket as its send time-out
    // allows, or (not iWait) what the socket takes now.
    int sendHeld(bool iWait);
    // All that was held has gone out: its storage stays for later records.
    void keepStorage();
    // Encrypts up to a piece of data into `held`, with nothing held yet; 0
    // with the plaintext count, or E_ZEL_WRITE_FAILED with its record.
    int encrypt(const char* data, unsigned int length, unsigned int* oTaken);
    // Decrypts what TLS holds, receiving more ciphertext while it wants some:
    // waiting on the socket, or (not iWait) only what the socket holds.
    int receiveThrough(bool iWait, char* buffer, unsigned int length, unsigned int* oReceived);
    // The handshake's own socket calls, without the plain path's records:
    // a failed handshake has its one record. Empty when all went.
    std::string sendAllQuietly(const TlsEngine::Bytes& iBytes);
    // Output joins what is held of earlier output, to go out before it.
    void hold(TlsEngine::Bytes iOutput);
    // What the socket takes now of the held flights: empty, or why it failed.
    std::string sendHeldQuietly();
    // One receive into the engine; empty or why it failed.
    std::string receiveOnceQuietly();
    // Waits up to iMs for input; false when none came.
    bool waitReadable(uint64_t iMs);
    int failHandshake(const std::string& iReason, ZELNetHandshakeFailure iWhy);
    // A failed receive after the handshake: sends what the engine has for
    // the peer (its alert), writes the one record, and breaks the session.
    int failReceive(const std::string& iReason);
    // The owner's wait on its peer restarts: bytes moved.
    void bytesMoved(bool iSend);

    std::unique_ptr<TlsEngine> engine;
    SOCKET socket;
    ZELNetConnection* owner;
    std::string peer;
    unsigned int handshake_timeout_ms;
    uint64_t started_ms;
    bool done;
    bool failed;
    ZELNetHandshakeFailure failure;
    // A server's handshake has finished in the engine; it is done once its
    // last flight has gone out as well.
    bool finished = false;
    // A receive after the handshake failed, with its record: every later
    // call fails without one.
    std::atomic<bool> broken;
    // Ciphertext the socket has not taken from held_offset on; the sending
    // side's alone.
    TlsEngine::Bytes held;
    size_t held_offset;
    // Storage of ciphertext sent, for the next write's records; the
    // sending side's alone.
    TlsEngine::Bytes spare;
};
