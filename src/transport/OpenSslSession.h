// Internal: a TLS session on OpenSSL, fed and drained through memory so that no socket wait holds its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CriticalSection.h"
#include "TlsSession.h"
#include "WinSock.h"

struct bio_st;
struct ssl_st;

class ZELNetConnection;

// The session reads ciphertext that the connection's receive took from the
// socket, and writes ciphertext that the connection's send then puts on
// the socket; OpenSSL itself never touches the socket. The lock (a leaf)
// is held only around OpenSSL calls, never around a socket call.
class OpenSslSession final : public TlsSession {
public:
    // Takes iSsl (freed with the session, or at once when null is returned).
    static std::unique_ptr<TlsSession> Create(ssl_st* iSsl, bool iServer, SOCKET iSocket,
                                              ZELNetConnection* iOwner, const std::string& iPeer,
                                              unsigned int iHandshakeTimeoutMs);
    ~OpenSslSession() override;
    OpenSslSession(const OpenSslSession&) = delete;
    OpenSslSession& operator=(const OpenSslSession&) = delete;

    int send(const char* data, unsigned int length, unsigned int* oSent) override;
    int receive(char* buffer, unsigned int length, unsigned int* oReceived) override;
    int sendAvailable(const char* data, unsigned int length, unsigned int* oSent) override;
    int receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived) override;
    bool holdsInput() override;
    uint64_t heldOutputBytes() override;
    int sendHeldOutput() override;
    int handshake() override;
    Step continueHandshake(bool iReadable) override;
    bool handshakeDone() override;
    ZELNetHandshakeFailure handshakeFailure() const override { return failure; }
    bool abandonIfOverdue() override;
    PeerCertificate peerCertificate() override;  // OpenSslPeerCertificate.cpp

private:
    OpenSslSession(ssl_st* iSsl, bool iServer, SOCKET iSocket, ZELNetConnection* iOwner, std::string iPeer,
                   unsigned int iHandshakeTimeoutMs);
    // Ciphertext taken out of OpenSSL for one trip to the socket. Made for
    // each trip, so that an idle connection holds no buffer of its own.
    struct Ciphertext {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    // One SSL_do_handshake, its output moved to oOutput; Failed fills oReason.
    Step handshakeStep(Ciphertext& oOutput, std::string& oReason);
    // Ciphertext OpenSSL produced, taken out of it; under the lock.
    Ciphertext takeOutputLocked();
    // Encrypts up to kPlainPerSend bytes of data into `held`; 0 with the
    // plaintext count, or E_ZEL_WRITE_FAILED with its record.
    int encrypt(const char* data, unsigned int length, unsigned int* oTaken);
    // Sends what is held: waiting on the socket as its send time-out
    // allows, or (not iWait) what the socket takes now.
    int sendHeld(bool iWait);
    // Decrypts what TLS holds, receiving more ciphertext while it wants some:
    // waiting on the socket, or (not iWait) only what the socket holds.
    int receiveThrough(bool iWait, char* buffer, unsigned int length, unsigned int* oReceived);
    // The handshake's own socket calls, without the plain path's records:
    // a failed handshake has its one record. Empty when all went.
    std::string sendAllQuietly(const Ciphertext& iBytes);
    // A server's flight joins what is held of earlier ones, and goes out as
    // the socket takes it (sendHeldQuietly), never waiting.
    void holdFlight(Ciphertext iFlight);
    // What the socket takes now of the held flights: empty, or why it failed.
    std::string sendHeldQuietly();
    // One receive into OpenSSL; empty or why it failed.
    std::string receiveOnceQuietly();
    // Waits up to iMs for input; false when none came.
    bool waitReadable(uint64_t iMs);
    int failHandshake(const std::string& iReason, ZELNetHandshakeFailure iWhy);
    // A failed receive after the handshake: sends what OpenSSL has for the
    // peer (its alert), writes the one record, and breaks the session.
    int failReceive(const std::string& iReason);
    // OpenSSL's note of each protocol message, for the refused renegotiation.
    static void noteMessage(int iWritten, int iVersion, int iContentType, const void* iBytes, size_t iLength,
                            ssl_st* iSsl, void* iSession);
    // The owner's wait on its peer restarts: bytes moved.
    void bytesMoved(bool iSend);

    ssl_st* ssl;
    bio_st* cipher_in;   // owned by ssl
    bio_st* cipher_out;  // owned by ssl
    SOCKET socket;
    ZELNetConnection* owner;
    std::string peer;
    unsigned int handshake_timeout_ms;
    uint64_t started_ms;
    bool done;
    bool failed;
    ZELNetHandshakeFailure failure;
    // What the last handshake step that failed said of itself.
    ZELNetHandshakeFailure step_failure;
    // A server's handshake has finished in OpenSSL; it is done once its
    // last flight has gone out as well.
    bool finished = false;
    // A receive after the handshake failed, with its record: every later
    // call fails without one.
    std::atomic<bool> broken;
    // Set inside SSL_read (under the lock) when OpenSSL refused a renegotiation.
    bool renegotiation_refused;
    // Ciphertext of a send that the socket has not taken from held_offset
    // on; the sending side's alone, so not under the lock.
    Ciphertext held;
    size_t held_offset;
    KorSynch::CriticalSectionPtr lock;
};
