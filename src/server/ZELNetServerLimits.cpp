/*
 * Hands a host's limits to the server implementation; a foreign server or a started one gets
 * E_FAIL.
 */
#include "ZELNetServerLimits.h"

#include "ZELNetServerI.h"

int ZELNetSetServerLimits(ZELNetServer* iServer, const ZELNetServerLimits& iLimits) {
    if (iServer == nullptr) return E_POINTER;
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr || !server->setLimits(iLimits)) return E_FAIL;
    return 0;
}
