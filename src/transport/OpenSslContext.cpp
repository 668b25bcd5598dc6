#include "OpenSslContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "NetLog.h"
#include "OpenSslEngine.h"
#include "OpenSslReason.h"
#include "OwnerOnlyFiles.h"
#include "ZELNetStatus.h"

namespace {

constexpr unsigned int kDefaultHandshakeTimeoutMs = 10000;
// TLS 1.2, where it is allowed: forward secrecy and an AEAD cipher only,
// the strongest first (no CBC with its padding oracles, no static RSA).
// TLS 1.3 keeps OpenSSL's suites, which are all of that kind.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Returns the code it has just recorded, so a caller can write "return refuse(...)" and leave
// exactly one record for each failure.
int refuse(const std::string& iSetting, const std::string& iReason) {
    NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_BAD_SETTINGS, iSetting, iReason);
    return E_ZEL_TLS_BAD_SETTINGS;
}

std::string quoted(const char* iWhat, const std::string& iPath) {
    return std::string(iWhat) + " \"" + iPath + "\"";
}

// A key protected by a pass phrase is refused with OpenSSL's reason: the
// library never asks on a terminal nor keeps a pass phrase anywhere.
int noPassPhrase(char*, int, int, void*) { return 0; }

}  // namespace

// The unnamed text parameter is ignored by this implementation.
int CreateTlsContext(TlsContext::Role iRole, const ZELNetTlsSettings& iSettings, const char16_t*,
                     std::shared_ptr<TlsContext>* oContext) {
    return OpenSslContext::Create(iRole, iSettings, oContext);
}

// SSL_CTX_new can return null and a constructor has no result to say so; Create tests context
// before its first use.
OpenSslContext::OpenSslContext(Role iRole, const ZELNetTlsSettings& iSettings)
    : role(iRole),
      settings(iSettings),
      context(SSL_CTX_new(iRole == Role::Server ? TLS_server_method() : TLS_client_method())),
      key_log(nullptr),
      key_log_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)) {}

// SSL_CTX_free accepts null, so this also cleans up an object whose context was never made or
// whose loading stopped halfway.
OpenSslContext::~OpenSslContext() {
    SSL_CTX_free(context);
    if (key_log != nullptr) std::fclose(key_log);
}

int OpenSslContext::Create(Role iRole, const ZELNetTlsSettings& iSettings,
                           std::shared_ptr<TlsContext>* oContext) {
    oContext->reset();
    if (iRole == Role::Server && (iSettings.certificate_file.empty() || iSettings.key_file.empty()))
        return refuse("certificate and key files", "a server needs both");
    if (iSettings.certificate_file.empty() != iSettings.key_file.empty())
        return refuse("certificate and key files", "a certificate needs its key, and a key its certificate");
    std::shared_ptr<OpenSslContext> made(new OpenSslContext(iRole, iSettings));
    if (made->context == nullptr) return refuse("context", OpenSslReason(nullptr, 0));
    SSL_CTX_set_min_proto_version(made->context, iSettings.allow_tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);
    // The server's order: a client that lists a weak suite first still gets
    // the strong one both have.
    SSL_CTX_set_options(made->context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                           SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
    if (SSL_CTX_set_cipher_list(made->context, kTls12Ciphers) != 1)
        return refuse("TLS 1.2 cipher list", OpenSslReason(nullptr, 0));
    SSL_CTX_set_default_passwd_cb(made->context, noPassPhrase);
    // A connection between messages keeps no record buffers: a server of
    // thousands of quiet connections would otherwise hold 34 KiB for each.
    SSL_CTX_set_mode(made->context, SSL_MODE_RELEASE_BUFFERS);
    // No session is ever resumed, in either version: no tickets, no cache.
    // A full handshake checks every client's certificate every time, and
    // needs neither a ticket key to guard nor the session id context that
    // resumption under mutual TLS requires (without one, OpenSSL fails the
    // resumed handshake).
    SSL_CTX_set_session_cache_mode(made->context, SSL_SESS_CACHE_OFF);
    if (iRole == Role::Server) SSL_CTX_set_num_tickets(made->context, 0);
    int result = made->loadOwnCertificate();
    if (result == 0) result = made->loadAuthority();
    if (result == 0) result = made->openKeyLog();
    if (result != 0) return result;
    *oContext = made;
    return 0;
}

// Without a certificate file there is nothing to load, which after the checks in Create can only
// be a client that presents no certificate. The certificate is loaded before the key so that the
// two can be compared.
int OpenSslContext::loadOwnCertificate() {
    if (settings.certificate_file.empty()) return 0;
    if (SSL_CTX_use_certificate_chain_file(context, settings.certificate_file.c_str()) != 1)
        return refuse(quoted("certificate file", settings.certificate_file), OpenSslReason(nullptr, 0));
    // Only a warning: loading goes on with the key as it is.
    if (KorBase::IsReadableByOthers(settings.key_file))
        NET_LOG_MESSAGE(Warning,
                        "TLS key file \"%1\" can be read by every user of this machine; make it readable by "
                        "its owner only (chmod 600)",
                        settings.key_file);
    if (SSL_CTX_use_PrivateKey_file(context, settings.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        return refuse(quoted("key file", settings.key_file), OpenSslReason(nullptr, 0));
    // Confirms that the private key belongs to the certificate loaded above, so a mismatched pair
    // is refused at start and not at the first handshake.
    if (SSL_CTX_check_private_key(context) != 1)
        return refuse(quoted("key file", settings.key_file), OpenSslReason(nullptr, 0));
    return 0;
}

// A client verifies its server in every case, against ca_file or, when that is empty, the system's
// store. A server asks for client certificates only when ca_file is set.
int OpenSslContext::loadAuthority() {
    if (role == Role::Client) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        const bool loaded = settings.ca_file.empty()
                                ? SSL_CTX_set_default_verify_paths(context) == 1
                                : SSL_CTX_load_verify_file(context, settings.ca_file.c_str()) == 1;
        if (!loaded)
            return refuse(settings.ca_file.empty() ? "system certificate store"
                                                   : quoted("authority file", settings.ca_file),
                          OpenSslReason(nullptr, 0));
        return 0;
    }
    if (settings.ca_file.empty()) return 0;
    // These names are sent to clients to show which authorities are accepted; the verify file
    // loaded next is what certificates are really checked against. Both come from the same file.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.ca_file.c_str());
    if (names == nullptr || SSL_CTX_load_verify_file(context, settings.ca_file.c_str()) != 1) {
        // Frees the list and its names, and accepts null when the first load was the one that
        // failed.
        sk_X509_NAME_pop_free(names, X509_NAME_free);
        return refuse(quoted("client authority file", settings.ca_file), OpenSslReason(nullptr, 0));
    }
    // The context takes ownership of names here, so it must not be freed afterwards.
    SSL_CTX_set_client_CA_list(context, names);
    // SSL_VERIFY_PEER alone would let a client without a certificate through; the second flag
    // makes that a failed handshake.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return 0;
}

int OpenSslContext::openKeyLog() {
    if (settings.key_log_file.empty()) return 0;
    std::string why_not;
    key_log = KorBase::OpenOwnerOnlyForAppend(settings.key_log_file, why_not);
    if (key_log == nullptr) {
        // A debugging aid: without it the sessions are as they should be.
        NET_LOG_MESSAGE(Warning, "TLS key log off: \"%1\" %2", settings.key_log_file, why_not);
        return 0;
    }
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_set_keylog_callback(context, writeKeyLogLine);
    NET_LOG_MESSAGE(Warning, "TLS key log on: the secrets of every session are appended to \"%1\"",
                    settings.key_log_file);
    return 0;
}

void OpenSslContext::writeKeyLogLine(const ssl_st* iSsl, const char* iLine) {
    auto* self = static_cast<OpenSslContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(iSsl)));
    if (self == nullptr || self->key_log == nullptr) return;
    // Held over text, newline and flush, so each line reaches the file whole.
    KorSynch::CriticalSection::SmartLock lock(*self->key_log_lock);
    std::fputs(iLine, self->key_log);
    std::fputc('\n', self->key_log);
    // A capture tool reads the file while the process runs.
    std::fflush(self->key_log);
}

// The explicit setting wins, then a positive receive time-out, then the default: settings 0 with a
// receive time-out of 3000 gives 3000, and 0 with 0 gives 10000.
unsigned int OpenSslContext::handshakeTimeout(int iReceiveTimeoutMs) const {
    if (settings.handshake_timeout_ms != 0) return settings.handshake_timeout_ms;
    return iReceiveTimeoutMs > 0 ? static_cast<unsigned int>(iReceiveTimeoutMs) : kDefaultHandshakeTimeoutMs;
}

std::unique_ptr<TlsEngine> OpenSslContext::newSession(const std::string& iExpectedName) {
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr) return nullptr;
    if (role == Role::Client) {
        // A dotted address is checked against the certificate's addresses;
        // a name against its names, and sent as the server name indication.
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
        if (X509_VERIFY_PARAM_set1_ip_asc(check, iExpectedName.c_str()) != 1) {
            // The refusal of a text that is no address is no failure.
            ERR_clear_error();
            // The subjectAltName names only: a certificate without them
            // is not taken on the strength of its subject's common name.
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
            SSL_set1_host(ssl, iExpectedName.c_str());
            SSL_set_tlsext_host_name(ssl, iExpectedName.c_str());
        }
    }
    return OpenSslEngine::Create(ssl, role == Role::Server);
}
