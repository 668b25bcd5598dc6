// Internal: one TLS session as bytes in and bytes out, with no socket and no connection behind it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ZELNetServerFigures.h"

// Ciphertext of the peer goes in (putInput) and plaintext comes out (read);
// plaintext goes in (write) and ciphertext for the peer comes out. Each
// call says what the session wants next; whoever holds the engine moves the
// ciphertext to and from the peer. Every call is safe from any thread (one
// read and one write may run at once); none waits.
class TlsEngine {
public:
    // Ok: the step is done. WantInput: nothing more until more of the
    // peer's ciphertext is put in. Closed: the peer ended the session.
    // Failed: the session is over; the reason says why, and what the peer
    // is to hear of it (an alert) waits in the output.
    enum class Status { Ok, WantInput, Closed, Failed };
    // Ciphertext moved out of the engine, never copied on its way to the
    // socket; its storage may come back to a later write.
    struct Bytes {
        std::unique_ptr<char[]> data;
        size_t size = 0;
        // What data has room for (size or more).
        size_t capacity = 0;
    };

    // The certificate the peer presented in the handshake.
    struct PeerCertificate {
        bool present = false;
        bool verified = false;
        std::string subject;
        std::vector<std::string> names;
    };

    virtual ~TlsEngine() = default;

    // Ciphertext received from the peer, kept until a step reads it.
    virtual void putInput(const char* iData, size_t iLength) = 0;
    // The same without a copy: room for up to iMost (> 0) bytes of
    // ciphertext, received straight into it, then the count that came (0
    // too). The reading side alone calls these, one room at a time; between
    // the two no lock is held, so the receive may wait on the socket.
    virtual char* inputRoom(unsigned int iMost, unsigned int* oRoom) = 0;
    virtual void commitInput(unsigned int iBytes) = 0;
    // Ciphertext for the peer that earlier steps left (a read's answer to
    // a key update, a failure's alert), moved out; empty when none.
    virtual Bytes takeOutput() = 0;
    // Received ciphertext or decrypted plaintext not read yet.
    virtual bool holdsInput() = 0;
    // Empty (not present) before the handshake is done.
    virtual PeerCertificate peerCertificate() = 0;

    // One step of the handshake, its flight (or its failure's alert) moved
    // to oOutput: Ok once this side's handshake is finished, WantInput, or
    // Failed with oReason and its kind in oKind.
    virtual Status handshake(Bytes* oOutput, std::string* oReason, ZELNetHandshakeFailure* oKind) = 0;
    // Encrypts up to iLength (> 0) plaintext bytes, the count taken in
    // *oTaken, its records (and what earlier steps left) moved to ioOutput.
    // Storage ioOutput brings (output sent earlier) holds the records when
    // it has room, so that a session that keeps sending long messages does
    // not take fresh memory (and its page faults) for each. Ok, or Failed
    // with oReason.
    virtual Status write(const char* iData, unsigned int iLength, unsigned int* oTaken, Bytes* ioOutput,
                         std::string* oReason) = 0;
    // Decrypts into oBuffer what the input holds: Ok with *oRead > 0,
    // WantInput, Closed, or Failed with oReason (a bad record, a refused
    // renegotiation; the alert then waits in takeOutput).
    virtual Status read(char* oBuffer, unsigned int iLength, unsigned int* oRead, std::string* oReason) = 0;
};
