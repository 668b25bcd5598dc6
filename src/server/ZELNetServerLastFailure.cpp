/*
 * Copies out the text of a server's last failure; a refused server leaves the text empty.
 */
#include "ZELNetLastFailure.h"
#include "ZELNetServerI.h"

int ZELNetGetServerLastFailure(ZELNetServer* iServer, std::string& oText) {
    oText.clear();
    if (iServer == nullptr) return E_POINTER;
    auto* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr) return E_FAIL;
    oText = server->lastFailure();
    return 0;
}
