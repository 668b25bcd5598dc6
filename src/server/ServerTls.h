// Internal: the TLS that a server's TCP connections speak: the host's settings, else the registry's.
#pragma once

#include <memory>

#include "TlsContext.h"
#include "ZELNetTls.h"

// Host threads configure and prepare (never while the server runs); the
// network threads read the context of the run.
class ServerTls {
public:
    explicit ServerTls(int iProtocolType);

    // The host's settings, checked by building a context from them now.
    // 0, E_ZEL_TLS_UNAVAILABLE or E_ZEL_TLS_BAD_SETTINGS (nothing changed).
    int configure(const ZELNetTlsSettings& iSettings);
    // At each start: the files are read again, so a renewed certificate
    // takes effect at the next start. 0 (the context set, or null for a
    // plain server) or the refusal, with its record.
    int prepare();
    // Null: the run's connections are plain.
    const std::shared_ptr<TlsContext>& context() const { return current; }
    // Whether the run's clients need a certificate (mutual TLS).
    bool clientCertificatesRequired() const { return current && client_certificates; }

private:
    bool over_tcp;
    std::unique_ptr<ZELNetTlsSettings> host_settings;
    std::shared_ptr<TlsContext> current;
    bool client_certificates = false;
};
