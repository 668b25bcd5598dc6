#include "NetLog.h"
#include "ZELNetClient.h"
#include "ZELNetClientI.h"

int ZELNetClientUseTls(ZELNetClient* iClient, const ZELNetTlsSettings& iSettings) {
    NET_LOG_STRING(Trace, "ZELNetClientUseTls()");
    if (iClient == nullptr) return E_POINTER;
    // A client of the host's own making has no connection of the library's.
    auto* client = dynamic_cast<ZELNetClientI*>(iClient);
    if (client == nullptr) return E_FAIL;
    return client->configureTls(iSettings);
}
