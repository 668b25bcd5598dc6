#include "OpenSslEngine.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>

#include "OpenSslReason.h"

namespace {

// What one write encrypts at most, as a rule: a long frame is sent piece by
// piece instead of being held encrypted in memory whole, and a 64 KiB frame
// in two, so that the peer decrypts the first half while this side
// encrypts the second (8 % more 64 KiB requests a second on one
// connection, and no more CPU with 64). Pieces of one record each took 20 %
// more CPU, a send per record.
constexpr unsigned int kPlainPerWrite = 32 * 1024;
// The most data a record carries, and more than a record adds to it in any
// version and cipher (header, explicit IV, tag or MAC, padding): the
// output of a write is sized once, never grown.
constexpr unsigned int kRecordData = 16 * 1024;
constexpr unsigned int kRecordOverhead = 512;

// A rest shorter than a record goes along with the piece before it: the
// last bytes of a frame (its length field makes a 64 KiB payload 4 bytes
// longer) are not a send of their own.
unsigned int pieceOf(unsigned int iLength) {
    return iLength < kPlainPerWrite + kRecordData ? iLength : kPlainPerWrite;
}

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

std::unique_ptr<TlsEngine> OpenSslEngine::Create(ssl_st* iSsl, bool iServer) {
    std::unique_ptr<OpenSslEngine> engine(new OpenSslEngine(iSsl, iServer));
    if (!engine->wired) return nullptr;
    return engine;
}

OpenSslEngine::OpenSslEngine(ssl_st* iSsl, bool iServer)
    : ssl(iSsl),
      wired(false),
      renegotiation_refused(false),
      holding(false),
      lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)) {
    BIO* bio = cipher.makeBio();
    if (bio == nullptr) return;
    // One BIO both ways, its one reference given to ssl.
    SSL_set_bio(ssl, bio, bio);
    wired = true;
    SSL_set_msg_callback(ssl, noteMessage);
    SSL_set_msg_callback_arg(ssl, this);
    if (iServer)
        SSL_set_accept_state(ssl);
    else
        SSL_set_connect_state(ssl);
}

OpenSslEngine::~OpenSslEngine() { SSL_free(ssl); }

OpenSslEngine::Bytes OpenSslEngine::takeOutputLocked() { return cipher.takeOutput(); }

void OpenSslEngine::putInput(const char* iData, size_t iLength) {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    while (iLength > 0) {
        size_t room = 0;
        char* space = cipher.inputRoom(iLength, &room);
        std::memcpy(space, iData, room);
        cipher.commitInput(room);
        iData += room;
        iLength -= room;
    }
    noteInputLocked();
}

char* OpenSslEngine::inputRoom(unsigned int iMost, unsigned int* oRoom) {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    size_t room = 0;
    char* space = cipher.inputRoom(iMost, &room);
    *oRoom = static_cast<unsigned int>(room);
    return space;
}

void OpenSslEngine::commitInput(unsigned int iBytes) {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    cipher.commitInput(iBytes);
    noteInputLocked();
}

OpenSslEngine::Bytes OpenSslEngine::takeOutput() {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    return takeOutputLocked();
}

bool OpenSslEngine::holdsInput() { return holding.load(std::memory_order_acquire); }

void OpenSslEngine::noteInputLocked() {
    holding.store(SSL_pending(ssl) > 0 || cipher.inputSize() > 0, std::memory_order_release);
}

TlsEngine::Status OpenSslEngine::handshake(Bytes* oOutput, std::string* oReason,
                                           ZELNetHandshakeFailure* oKind) {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    const int kind = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
    if (kind != SSL_ERROR_NONE && kind != SSL_ERROR_WANT_READ) {
        *oKind = handshakeFailureOf(ssl);
        *oReason = OpenSslReason(ssl, result);
    }
    // A failed step may still have an alert for the peer that says why.
    *oOutput = takeOutputLocked();
    noteInputLocked();
    if (kind == SSL_ERROR_NONE) return Status::Ok;
    return kind == SSL_ERROR_WANT_READ ? Status::WantInput : Status::Failed;
}

TlsEngine::Status OpenSslEngine::write(const char* iData, unsigned int iLength, unsigned int* oTaken,
                                       Bytes* ioOutput, std::string* oReason) {
    const unsigned int piece = pieceOf(iLength);
    KorSynch::CriticalSection::SmartLock guard(*lock);
    // The records' ciphertext goes in one allocation, moved out whole.
    cipher.reuseOutput(std::move(*ioOutput));
    cipher.reserveOutput(piece + (piece / kRecordData + 1) * kRecordOverhead);
    ERR_clear_error();
    const int written = SSL_write(ssl, iData, static_cast<int>(piece));
    if (written <= 0) *oReason = OpenSslReason(ssl, written);
    // Also what a read left behind (the answer to a key update).
    *ioOutput = takeOutputLocked();
    if (written <= 0) return Status::Failed;
    *oTaken = static_cast<unsigned int>(written);
    return Status::Ok;
}

TlsEngine::Status OpenSslEngine::read(char* oBuffer, unsigned int iLength, unsigned int* oRead,
                                      std::string* oReason) {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    const Status status = readLocked(oBuffer, iLength, oRead, oReason);
    noteInputLocked();
    return status;
}

TlsEngine::Status OpenSslEngine::readLocked(char* oBuffer, unsigned int iLength, unsigned int* oRead,
                                            std::string* oReason) {
    ERR_clear_error();
    const int read = SSL_read(ssl, oBuffer, clampedLength(iLength));
    if (read > 0) {
        *oRead = static_cast<unsigned int>(read);
        return Status::Ok;
    }
    // The session writes its ciphertext to memory, which always takes it:
    // a read never wants to write.
    const int kind = SSL_get_error(ssl, read);
    if (kind == SSL_ERROR_ZERO_RETURN) return Status::Closed;
    if (kind == SSL_ERROR_WANT_READ && !renegotiation_refused) return Status::WantInput;
    *oReason = kind == SSL_ERROR_WANT_READ ? "the peer asked to renegotiate, which is refused"
                                           : OpenSslReason(ssl, read);
    // A session closed by us says so after its alert.
    if (renegotiation_refused) SSL_shutdown(ssl);
    return Status::Failed;
}

void OpenSslEngine::noteMessage(int iWritten, int, int iContentType, const void* iBytes, size_t iLength,
                                ssl_st*, void* iEngine) {
    // OpenSSL answers a renegotiation it refuses with this warning and then
    // waits for the handshake to go on, which the peer waits for in turn.
    const auto* bytes = static_cast<const unsigned char*>(iBytes);
    if (iWritten != 0 && iContentType == SSL3_RT_ALERT && iLength >= 2 && bytes[1] == SSL_AD_NO_RENEGOTIATION)
        static_cast<OpenSslEngine*>(iEngine)->renegotiation_refused = true;
}
