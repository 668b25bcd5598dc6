#include "OpenSslSession.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstring>

#include "NetLog.h"
#include "OpenSslReason.h"
#include "Process.h"
#include "SocketIo.h"
#include "ZELNetConnection.h"
#include "ZELNetStatus.h"

namespace {

// A handshake receive takes up to a whole TLS record (16 KiB of data and
// its overhead), so a record never needs two waits on the socket.
constexpr unsigned int kCipherChunk = 17 * 1024;
// A data receive takes what a long frame's records have brought at once:
// each receive costs a system call, and 16 KiB at a time measured
// markedly slower on 64 KiB frames.
constexpr unsigned int kCipherReceive = 64 * 1024;
// The most one send encrypts: a long frame is sent piece by piece instead
// of being held encrypted in memory whole.
constexpr unsigned int kPlainPerSend = 64 * 1024;

// What kind of failure OpenSSL's queue (not emptied) and the certificate
// check say a failed handshake step was.
ZELNetHandshakeFailure handshakeFailureOf(const ssl_st* iSsl) {
    if (SSL_get_verify_result(iSsl) != X509_V_OK) return ZEL_HANDSHAKE_CERTIFICATE;
    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return ZEL_HANDSHAKE_OTHER;
    switch (ERR_GET_REASON(error)) {
        case SSL_R_CERTIFICATE_VERIFY_FAILED:
        case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_NO_CERTIFICATES_RETURNED:
            return ZEL_HANDSHAKE_CERTIFICATE;
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_HTTPS_PROXY_REQUEST:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_RECORD_LENGTH_MISMATCH:
        case SSL_R_UNEXPECTED_MESSAGE:
        case SSL_R_VERSION_TOO_LOW:
            return ZEL_HANDSHAKE_PROTOCOL;
        default:
            return ZEL_HANDSHAKE_OTHER;
    }
}

int clampedLength(unsigned int iLength) {
    return iLength > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(iLength);
}

}  // namespace

std::unique_ptr<TlsSession> OpenSslSession::Create(ssl_st* iSsl, bool iServer, SOCKET iSocket,
                                                   ZELNetConnection* iOwner, const std::string& iPeer,
                                                   unsigned int iHandshakeTimeoutMs) {
    std::unique_ptr<OpenSslSession> session(
        new OpenSslSession(iSsl, iServer, iSocket, iOwner, iPeer, iHandshakeTimeoutMs));
    if (session->cipher_in == nullptr || session->cipher_out == nullptr) return nullptr;
    return session;
}

OpenSslSession::OpenSslSession(ssl_st* iSsl, bool iServer, SOCKET iSocket, ZELNetConnection* iOwner,
                               std::string iPeer, unsigned int iHandshakeTimeoutMs)
    : ssl(iSsl),
      cipher_in(BIO_new(BIO_s_mem())),
      cipher_out(BIO_new(BIO_s_mem())),
      socket(iSocket),
      owner(iOwner),
      peer(std::move(iPeer)),
      handshake_timeout_ms(iHandshakeTimeoutMs),
      started_ms(KorBase::GetTickCount64()),
      done(false),
      failed(false),
      failure(ZEL_HANDSHAKE_OTHER),
      step_failure(ZEL_HANDSHAKE_OTHER),
      broken(false),
      renegotiation_refused(false),
      held(),
      held_offset(0),
      lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)) {
    if (cipher_in == nullptr || cipher_out == nullptr) {
        BIO_free(cipher_in);
        BIO_free(cipher_out);
        cipher_in = cipher_out = nullptr;
        return;
    }
    // An empty input is "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(cipher_in, -1);
    SSL_set_bio(ssl, cipher_in, cipher_out);
    SSL_set_msg_callback(ssl, noteMessage);
    SSL_set_msg_callback_arg(ssl, this);
    if (iServer)
        SSL_set_accept_state(ssl);
    else
        SSL_set_connect_state(ssl);
}

OpenSslSession::~OpenSslSession() { SSL_free(ssl); }

OpenSslSession::Ciphertext OpenSslSession::takeOutputLocked() {
    Ciphertext output;
    output.size = BIO_ctrl_pending(cipher_out);
    if (output.size == 0) return output;
    output.bytes.reset(new char[output.size]);
    BIO_read(cipher_out, output.bytes.get(), static_cast<int>(output.size));
    return output;
}

// ---- data, after the handshake ---------------------------------------------

int OpenSslSession::encrypt(const char* data, unsigned int length, unsigned int* oTaken) {
    if (broken) return E_ZEL_WRITE_FAILED;
    const unsigned int piece = length < kPlainPerSend ? length : kPlainPerSend;
    int written;
    std::string reason;
    {
        KorSynch::CriticalSection::SmartLock guard(*lock);
        ERR_clear_error();
        written = SSL_write(ssl, data, static_cast<int>(piece));
        if (written <= 0) reason = OpenSslReason(ssl, written);
        // Also what a receive left behind (the answer to a key update).
        held = takeOutputLocked();
        held_offset = 0;
    }
    if (written <= 0) {
        NET_LOG_MESSAGE(Error, "TLS send to %1 failed: %2", peer, reason);
        return E_ZEL_WRITE_FAILED;
    }
    *oTaken = static_cast<unsigned int>(written);
    return 0;
}

int OpenSslSession::sendHeld(bool iWait) {
    SocketIo plain(socket, owner);
    while (held_offset < held.size) {
        const char* rest = held.bytes.get() + held_offset;
        const unsigned int size = static_cast<unsigned int>(held.size - held_offset);
        unsigned int sent = 0;
        const int result = iWait ? plain.send(rest, size, &sent) : plain.sendAvailable(rest, size, &sent);
        if (result != 0) return result;
        held_offset += sent;
        // Only a waiting send has a peer wait to restart.
        if (iWait) bytesMoved(true);
    }
    held = Ciphertext();
    held_offset = 0;
    return 0;
}

int OpenSslSession::send(const char* data, unsigned int length, unsigned int* oSent) {
    *oSent = 0;
    // Ciphertext that a send without waiting left goes first.
    int result = sendHeld(true);
    unsigned int taken = 0;
    if (result == 0) result = encrypt(data, length, &taken);
    if (result == 0) result = sendHeld(true);
    if (result == 0) *oSent = taken;
    return result;
}

int OpenSslSession::sendAvailable(const char* data, unsigned int length, unsigned int* oSent) {
    *oSent = 0;
    int result = sendHeld(false);
    if (result != 0) return result;
    // Piece by piece while the socket takes each one's ciphertext: a piece
    // is taken whole, and what the socket has no room for stays held.
    while (result == 0 && *oSent < length) {
        unsigned int taken = 0;
        result = encrypt(data + *oSent, length - *oSent, &taken);
        if (result != 0) return result;
        *oSent += taken;
        result = sendHeld(false);
    }
    return result == E_ZEL_TIMEOUT ? 0 : result;
}

uint64_t OpenSslSession::heldOutputBytes() { return held.size - held_offset; }

int OpenSslSession::sendHeldOutput() { return sendHeld(false); }

void OpenSslSession::noteMessage(int iWritten, int, int iContentType, const void* iBytes, size_t iLength,
                                 ssl_st*, void* iSession) {
    // OpenSSL answers a renegotiation it refuses with this warning and then
    // waits for the handshake to go on, which the peer waits for in turn.
    const auto* bytes = static_cast<const unsigned char*>(iBytes);
    if (iWritten != 0 && iContentType == SSL3_RT_ALERT && iLength >= 2 && bytes[1] == SSL_AD_NO_RENEGOTIATION)
        static_cast<OpenSslSession*>(iSession)->renegotiation_refused = true;
}

int OpenSslSession::failReceive(const std::string& iReason) {
    Ciphertext alert;
    {
        KorSynch::CriticalSection::SmartLock guard(*lock);
        // A session closed by us says so after its alert.
        if (renegotiation_refused) SSL_shutdown(ssl);
        alert = takeOutputLocked();
    }
    // The peer hears why before the connection ends (a bad record's MAC,
    // length or type); its failure to take it changes nothing.
    sendAllQuietly(alert);
    broken = true;
    NET_LOG_MESSAGE(Error, "TLS receive from %1 failed: %2", peer, iReason);
    return E_ZEL_RECEIVE_FAILED;
}

int OpenSslSession::receiveThrough(bool iWait, char* buffer, unsigned int length, unsigned int* oReceived) {
    // A failed session has had its record; what follows is its end.
    if (broken) return E_ZEL_RECEIVE_FAILED;
    for (;;) {
        int read;
        int kind;
        std::string reason;
        {
            KorSynch::CriticalSection::SmartLock guard(*lock);
            ERR_clear_error();
            read = SSL_read(ssl, buffer, clampedLength(length));
            if (read > 0) {
                *oReceived = static_cast<unsigned int>(read);
                return 0;
            }
            kind = SSL_get_error(ssl, read);
            if (kind != SSL_ERROR_WANT_READ) reason = OpenSslReason(ssl, read);
        }
        // The session writes its ciphertext to memory, which always takes
        // it: a read never wants to write.
        if (kind == SSL_ERROR_ZERO_RETURN) return E_ZEL_CONNECTION_CLOSED;
        if (kind != SSL_ERROR_WANT_READ) return failReceive(reason);
        if (renegotiation_refused) return failReceive("the peer asked to renegotiate, which is refused");
        // The socket call runs without the lock, so that a send goes on.
        char chunk[kCipherReceive];
        unsigned int received = 0;
        SocketIo plain(socket, owner);
        const int result = iWait ? plain.receive(chunk, sizeof chunk, &received)
                                 : plain.receiveAvailable(chunk, sizeof chunk, &received);
        if (result != 0) return result;
        if (iWait) bytesMoved(false);
        KorSynch::CriticalSection::SmartLock guard(*lock);
        BIO_write(cipher_in, chunk, static_cast<int>(received));
    }
}

int OpenSslSession::receive(char* buffer, unsigned int length, unsigned int* oReceived) {
    return receiveThrough(true, buffer, length, oReceived);
}

int OpenSslSession::receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived) {
    return receiveThrough(false, buffer, length, oReceived);
}

void OpenSslSession::bytesMoved(bool iSend) {
    // One call of the connection's may take several socket calls here: a
    // peer whose bytes keep coming is slow, not stuck, so its wait starts
    // again with each.
    if (owner != nullptr) owner->beginPeerWait(iSend);
}

bool OpenSslSession::holdsInput() {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    return SSL_pending(ssl) > 0 || BIO_ctrl_pending(cipher_in) > 0;
}

// ---- handshake -------------------------------------------------------------

TlsSession::Step OpenSslSession::handshakeStep(Ciphertext& oOutput, std::string& oReason) {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    const int kind = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
    if (kind != SSL_ERROR_NONE && kind != SSL_ERROR_WANT_READ) {
        step_failure = handshakeFailureOf(ssl);
        oReason = OpenSslReason(ssl, result);
    }
    // A failed step may still have an alert for the peer that says why.
    oOutput = takeOutputLocked();
    if (kind == SSL_ERROR_NONE) return Step::Done;
    return kind == SSL_ERROR_WANT_READ ? Step::Pending : Step::Failed;
}

std::string OpenSslSession::sendAllQuietly(const Ciphertext& iBytes) {
    size_t offset = 0;
    while (offset < iBytes.size) {
        const int sent =
            WinSock::send(socket, iBytes.bytes.get() + offset, static_cast<int>(iBytes.size - offset), 0);
        if (sent <= 0) return std::string("sending failed, ") + WinSock::WsaErrorName(WSAGetLastError());
        offset += static_cast<size_t>(sent);
    }
    return std::string();
}

std::string OpenSslSession::receiveOnceQuietly() {
    char chunk[kCipherChunk];
    const int received = WinSock::recv(socket, chunk, static_cast<int>(sizeof chunk), 0);
    if (received == 0) return "the peer closed the connection";
    if (received < 0) return std::string("receiving failed, ") + WinSock::WsaErrorName(WSAGetLastError());
    KorSynch::CriticalSection::SmartLock guard(*lock);
    BIO_write(cipher_in, chunk, received);
    return std::string();
}

bool OpenSslSession::waitReadable(uint64_t iMs) {
    WinSock::fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    const WinSock::timeval wait{static_cast<long>(iMs / 1000), static_cast<long>(iMs % 1000 * 1000)};
    return WinSock::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

int OpenSslSession::failHandshake(const std::string& iReason, ZELNetHandshakeFailure iWhy) {
    failed = true;
    failure = iWhy;
    NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_HANDSHAKE_FAILED, peer, iReason);
    return E_ZEL_TLS_HANDSHAKE_FAILED;
}

int OpenSslSession::handshake() {
    const uint64_t deadline = started_ms + handshake_timeout_ms;
    for (;;) {
        Ciphertext output;
        std::string reason;
        const Step step = handshakeStep(output, reason);
        std::string send_failure = sendAllQuietly(output);
        if (step == Step::Failed) return failHandshake(reason, step_failure);
        if (!send_failure.empty()) return failHandshake(send_failure, ZEL_HANDSHAKE_NETWORK);
        if (step == Step::Done) {
            done = true;
            return 0;
        }
        const uint64_t now = KorBase::GetTickCount64();
        if (now >= deadline || !waitReadable(deadline - now))
            return failHandshake("no answer within " + std::to_string(handshake_timeout_ms) + " ms",
                                 ZEL_HANDSHAKE_TIMEOUT);
        std::string receive_failure = receiveOnceQuietly();
        if (!receive_failure.empty()) return failHandshake(receive_failure, ZEL_HANDSHAKE_NETWORK);
    }
}

void OpenSslSession::holdFlight(Ciphertext iFlight) {
    if (iFlight.size == 0) return;
    const size_t left = held.size - held_offset;
    if (left == 0) {
        held = std::move(iFlight);
        held_offset = 0;
        return;
    }
    Ciphertext joined;
    joined.size = left + iFlight.size;
    joined.bytes.reset(new char[joined.size]);
    std::memcpy(joined.bytes.get(), held.bytes.get() + held_offset, left);
    std::memcpy(joined.bytes.get() + left, iFlight.bytes.get(), iFlight.size);
    held = std::move(joined);
    held_offset = 0;
}

std::string OpenSslSession::sendHeldQuietly() {
    while (held_offset < held.size) {
        const int sent = WinSock::SendAvailable(socket, held.bytes.get() + held_offset,
                                                static_cast<int>(held.size - held_offset));
        if (sent < 0) {
            const int error = WSAGetLastError();
            if (error == WinSock::WSAEWOULDBLOCK) return std::string();
            return std::string("sending failed, ") + WinSock::WsaErrorName(error);
        }
        held_offset += static_cast<size_t>(sent);
    }
    held = Ciphertext();
    held_offset = 0;
    return std::string();
}

TlsSession::Step OpenSslSession::continueHandshake(bool iReadable) {
    if (done) return Step::Done;
    if (failed) return Step::Failed;
    if (!finished) {
        if (iReadable) {
            std::string receive_failure = receiveOnceQuietly();
            if (!receive_failure.empty()) {
                failHandshake(receive_failure, ZEL_HANDSHAKE_NETWORK);
                return Step::Failed;
            }
        }
        Ciphertext output;
        std::string reason;
        const Step step = handshakeStep(output, reason);
        holdFlight(std::move(output));
        // A failed step's alert is offered to the peer, never waited for.
        std::string send_failure = sendHeldQuietly();
        if (step == Step::Failed) {
            failHandshake(reason, step_failure);
            return Step::Failed;
        }
        if (!send_failure.empty()) {
            failHandshake(send_failure, ZEL_HANDSHAKE_NETWORK);
            return Step::Failed;
        }
        finished = step == Step::Done;
        if (!finished) return step;
    } else {
        std::string send_failure = sendHeldQuietly();
        if (!send_failure.empty()) {
            failHandshake(send_failure, ZEL_HANDSHAKE_NETWORK);
            return Step::Failed;
        }
    }
    done = heldOutputBytes() == 0;
    return done ? Step::Done : Step::Pending;
}

bool OpenSslSession::handshakeDone() { return done; }

bool OpenSslSession::abandonIfOverdue() {
    if (done) return false;
    if (failed) return true;
    if (KorBase::GetTickCount64() - started_ms < handshake_timeout_ms) return false;
    failHandshake("no handshake within " + std::to_string(handshake_timeout_ms) + " ms",
                  ZEL_HANDSHAKE_TIMEOUT);
    return true;
}
