/*
 * Hands a host's limits to the server implementation, which accepts them only before start.
 */
#include "ZELNetServerLimits.h"

#include "ZELNetServerI.h"

int ZELNetSetServerLimits(ZELNetServer* iServer, const ZELNetServerLimits& iLimits) {
    if (iServer == nullptr) return E_POINTER;
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    // E_FAIL covers both a server of another class, where the cast gives null, and one already
    // started.
    if (server == nullptr || !server->setLimits(iLimits)) return E_FAIL;
    return 0;
}

int ZELNetSetServerMessageMinRate(ZELNetServer* iServer, uint32_t iBytesPerSecond) {
    if (iServer == nullptr) return E_POINTER;
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr || !server->setMessageMinRate(iBytesPerSecond)) return E_FAIL;
    return 0;
}
