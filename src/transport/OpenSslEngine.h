// Internal: a TLS engine on OpenSSL, reading and writing its ciphertext in memory.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "CriticalSection.h"
#include "OpenSslCipherBio.h"
#include "TlsEngine.h"

struct ssl_st;

// OpenSSL's ciphertext goes through memory of the engine's own, received
// into and moved out without a copy; the engine knows no socket. The lock
// (a leaf) is held for each call, so that a read and a write of two
// threads never meet inside OpenSSL.
class OpenSslEngine final : public TlsEngine {
public:
    // Takes iSsl (freed with the engine, or at once when null is returned).
    static std::unique_ptr<TlsEngine> Create(ssl_st* iSsl, bool iServer);
    ~OpenSslEngine() override;
    OpenSslEngine(const OpenSslEngine&) = delete;
    OpenSslEngine& operator=(const OpenSslEngine&) = delete;

    void putInput(const char* iData, size_t iLength) override;
    char* inputRoom(unsigned int iMost, unsigned int* oRoom) override;
    void commitInput(unsigned int iBytes) override;
    Bytes takeOutput() override;
    bool holdsInput() override;
    PeerCertificate peerCertificate() override;  // OpenSslPeerCertificate.cpp
    Status handshake(Bytes* oOutput, std::string* oReason, ZELNetHandshakeFailure* oKind) override;
    Status write(const char* iData, unsigned int iLength, unsigned int* oTaken, Bytes* ioOutput,
                 std::string* oReason) override;
    Status read(char* oBuffer, unsigned int iLength, unsigned int* oRead, std::string* oReason) override;

private:
    OpenSslEngine(ssl_st* iSsl, bool iServer);
    // Ciphertext OpenSSL produced, taken out of it; under the lock.
    Bytes takeOutputLocked();
    // Notes for holdsInput what the input holds now; under the lock, after
    // every call that may change it.
    void noteInputLocked();
    Status readLocked(char* oBuffer, unsigned int iLength, unsigned int* oRead, std::string* oReason);
    // OpenSSL's note of each protocol message, for the refused renegotiation.
    static void noteMessage(int iWritten, int iVersion, int iContentType, const void* iBytes, size_t iLength,
                            ssl_st* iSsl, void* iEngine);

    OpenSslCipherBio cipher;
    ssl_st* ssl;
    // Whether ssl reads and writes `cipher` (its BIO could be made).
    bool wired;
    // Set inside SSL_read (under the lock) when OpenSSL refused a renegotiation.
    bool renegotiation_refused;
    // Input or plaintext waits: asked between every two requests, and
    // answered without the lock.
    std::atomic<bool> holding;
    KorSynch::CriticalSectionPtr lock;
};
