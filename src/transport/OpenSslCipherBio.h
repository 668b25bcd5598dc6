// Internal: the memory a TLS engine's ciphertext passes through on OpenSSL, as a BIO of its own.
#pragma once

#include <cstddef>
#include <memory>

#include "TlsEngine.h"

struct bio_st;

// OpenSSL reads the peer's ciphertext from `input` and writes its own to
// `output` through one BIO. The input is received straight into its room and
// the output is moved out whole, so ciphertext is copied only where OpenSSL
// itself copies it (its record buffers). Not thread-safe: the engine's lock
// covers every call, apart from the receive into a room handed out, which
// writes only past what OpenSSL may read.
class OpenSslCipherBio {
public:
    OpenSslCipherBio() = default;
    OpenSslCipherBio(const OpenSslCipherBio&) = delete;
    OpenSslCipherBio& operator=(const OpenSslCipherBio&) = delete;

    // A BIO reading and writing this memory, to be owned by an SSL; null
    // when OpenSSL has no memory for it.
    bio_st* makeBio();

    // Free space after the unread input, iMost bytes at most: a whole
    // record's at first, growing while receives fill it, so that a peer
    // sending long messages is taken in few receives while a peer sending
    // short ones keeps a small buffer. Valid until commitInput.
    char* inputRoom(size_t iMost, size_t* oRoom);
    // iBytes were written into the last room.
    void commitInput(size_t iBytes);
    size_t inputSize() const { return input_end - input_begin; }

    // The output holds at least iBytes more without growing.
    void reserveOutput(size_t iBytes);
    // What OpenSSL wrote since the last take, moved out.
    TlsEngine::Bytes takeOutput();
    // Storage of output taken earlier (its bytes sent), used for later
    // output when it has room.
    void reuseOutput(TlsEngine::Bytes iSent);

private:
    static int readBio(bio_st* iBio, char* oData, size_t iLength, size_t* oRead);
    static int writeBio(bio_st* iBio, const char* iData, size_t iLength, size_t* oWritten);
    static long controlBio(bio_st* iBio, int iCommand, long iNumber, void* iPointer);
    static int createBio(bio_st* iBio);
    void growOutput(size_t iNeeded);

    std::unique_ptr<char[]> input;
    size_t input_capacity = 0;
    size_t input_begin = 0;
    size_t input_end = 0;
    // The last room handed out was filled: the next may be larger.
    bool input_filled = false;
    size_t last_room = 0;
    TlsEngine::Bytes output;
    TlsEngine::Bytes spare;
};
