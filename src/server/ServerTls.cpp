/*
 * Settles which TLS context a server run uses. configure() checks and keeps the host's settings,
 * and prepare() builds the context anew at each start, taking the host's settings before the
 * registry's.
 */
#include "ServerTls.h"

#include "NetLog.h"
#include "TlsRegistrySettings.h"
#include "ZELNetProtocol.h"
#include "ZELNetStatus.h"

ServerTls::ServerTls(int iProtocolType) : over_tcp(ZELCanonicalProtocol(iProtocolType) == ZEL_PROTOCOL_TCP) {}

int ServerTls::configure(const ZELNetTlsSettings& iSettings) {
    if (!over_tcp) {
        NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_BAD_SETTINGS, u"protocol", u"TLS runs over TCP only");
        return E_ZEL_TLS_BAD_SETTINGS;
    }
    // Built into a local first, so refused settings leave the earlier ones in force.
    std::shared_ptr<TlsContext> checked;
    const int result = CreateTlsContext(TlsContext::Role::Server, iSettings, u"ZELNetServerUseTls", &checked);
    if (result != 0) return result;
    host_settings.reset(new ZELNetTlsSettings(iSettings));
    current = checked;
    return 0;
}

int ServerTls::prepare() {
    // Cleared first, so no context of an earlier run survives into a plain or refused start.
    current.reset();
    client_certificates = false;
    // The registry's TLS values are those of TCP servers.
    if (!over_tcp) return 0;
    if (host_settings) {
        // Naming a CA file is what makes client certificates required.
        client_certificates = !host_settings->ca_file.empty();
        return CreateTlsContext(TlsContext::Role::Server, *host_settings, u"ZELNetServerUseTls", &current);
    }
    bool wanted = false;
    ZELNetTlsSettings settings;
    const int result = ReadServerTlsSettings(&wanted, &settings);
    if (result != 0 || !wanted) return result;
    client_certificates = !settings.ca_file.empty();
    return CreateTlsContext(TlsContext::Role::Server, settings, u"the server settings key", &current);
}
