/*
 * Hands the observer to the library's own server class; a foreign or already started server gives
 * E_FAIL.
 */
#include "ZELNetCloseObserver.h"

#include "ZELNetServerI.h"

int ZELNetSetServerCloseObserver(ZELNetServer* iServer, ZELNetCloseObserver* iObserver) {
    if (iServer == nullptr) return E_POINTER;
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr || !server->setCloseObserver(iObserver)) return E_FAIL;
    return 0;
}
