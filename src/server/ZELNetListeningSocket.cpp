/*
 * Passes a descriptor to the server to listen on; null and foreign servers both fail the cast.
 */
#include "ZELNetListeningSocket.h"

#include "ZELNetServerI.h"

int ZELNetSetServerListeningSocket(ZELNetServer* iServer, int iDescriptor) {
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr) return E_POINTER;
    return server->serveListeningSocket(iDescriptor);
}
