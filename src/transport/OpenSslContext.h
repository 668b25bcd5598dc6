// Internal: the TLS context on OpenSSL, with the files it was built from already loaded.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "CriticalSection.h"
#include "TlsContext.h"

struct ssl_ctx_st;
struct ssl_st;

class OpenSslContext final : public TlsContext {
public:
    // 0 or E_ZEL_TLS_BAD_SETTINGS, each failure with one Error record.
    static int Create(Role iRole, const ZELNetTlsSettings& iSettings, std::shared_ptr<TlsContext>* oContext);
    ~OpenSslContext() override;
    OpenSslContext(const OpenSslContext&) = delete;
    OpenSslContext& operator=(const OpenSslContext&) = delete;

    std::unique_ptr<TlsEngine> newSession(const std::string& iExpectedName) override;
    unsigned int handshakeTimeout(int iReceiveTimeoutMs) const override;

private:
    OpenSslContext(Role iRole, const ZELNetTlsSettings& iSettings);
    // The steps of Create; each 0 or the refusal with its record.
    int loadOwnCertificate();
    int loadAuthority();
    int openKeyLog();
    // OpenSSL's call for each secret of a session made from this context.
    static void writeKeyLogLine(const ssl_st* iSsl, const char* iLine);

    Role role;
    ZELNetTlsSettings settings;
    ssl_ctx_st* context;
    std::FILE* key_log;
    // A leaf, so that lines of two sessions never mix; taken inside a
    // session's lock (OpenSSL writes the log from the handshake), never
    // around one.
    KorSynch::CriticalSectionPtr key_log_lock;
};
