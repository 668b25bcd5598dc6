// Internal: the TLS set-up one server or one client shares between its connections.
#pragma once

#include <memory>
#include <string>

#include "TlsEngine.h"
#include "ZELNetTls.h"

// Built once from the settings (the files are read then) and shared by
// every session made from it; safe to use from any thread.
class TlsContext {
public:
    enum class Role { Client, Server };
    virtual ~TlsContext() = default;

    // A session's engine, not started yet: bytes in and bytes out, with no
    // socket behind it (a TlsSession drives it over a connection's).
    // iExpectedName is the name a server's certificate must carry (clients;
    // a dotted address is matched as an address). Null when OpenSSL has no
    // memory for it.
    virtual std::unique_ptr<TlsEngine> newSession(const std::string& iExpectedName) = 0;
    // The handshake time-out for a connection whose receive time-out is
    // iReceiveTimeoutMs (0: none): the setting, else that time-out, else 10 s.
    virtual unsigned int handshakeTimeout(int iReceiveTimeoutMs) const = 0;
};

// 0 and the context; E_ZEL_TLS_UNAVAILABLE when the library was built
// without TLS, E_ZEL_TLS_BAD_SETTINGS when a setting or file cannot be
// used, each with one Error record. iAskedBy names what asked, for that record.
int CreateTlsContext(TlsContext::Role iRole, const ZELNetTlsSettings& iSettings, const char16_t* iAskedBy,
                     std::shared_ptr<TlsContext>* oContext);
