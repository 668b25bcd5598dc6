/*
 * Copies out what a running server serves; a null or foreign server gives E_POINTER.
 */
#include "ZELNetServedEndpoint.h"

#include "ZELNetServerI.h"

int ZELNetGetServedEndpoint(ZELNetServer* iServer, ZELNetServedEndpoint& oEndpoint) {
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr) return E_POINTER;
    return server->servedEndpoint(oEndpoint);
}
