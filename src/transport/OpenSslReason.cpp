/*
 * Builds the text of an OpenSSL failure from the thread's error queue, the SSL_get_error kind and
 * the certificate verdict. The kind is taken first, then the queue is emptied, and the kind is
 * worded only if the queue held nothing.
 */
#include "OpenSslReason.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Joins entries oldest first with "; ", until ERR_get_error returns 0.
std::string drainErrorQueue() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

const char* withoutQueue(int iKind) {
    switch (iKind) {
        case SSL_ERROR_ZERO_RETURN:
            return "the peer closed the TLS session";
        case SSL_ERROR_SYSCALL:
            return "the peer closed the connection";
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return "the session waits on the peer";
        default:
            return "no reason given";
    }
}

}  // namespace

std::string OpenSslReason(const ssl_st* iSsl, int iResult) {
    // SSL_get_error reads the queue: it must see it before it is emptied.
    const int kind = iSsl != nullptr ? SSL_get_error(iSsl, iResult) : SSL_ERROR_SSL;
    std::string text = drainErrorQueue();
    if (iSsl == nullptr) return text.empty() ? "no reason given" : text;
    if (text.empty()) text = withoutQueue(kind);
    // Appended even to a queue text, since it names the exact certificate problem.
    const long verdict = SSL_get_verify_result(iSsl);
    if (verdict != X509_V_OK) {
        text += " (";
        text += X509_verify_cert_error_string(verdict);
        text += ")";
    }
    return text;
}
