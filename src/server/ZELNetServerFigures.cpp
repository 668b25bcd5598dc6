/*
 * Copies a server's counters and memory use; a null or foreign server leaves oFigures untouched.
 */
#include "ZELNetServerFigures.h"

#include "ZELNetServerI.h"

int ZELNetGetServerFigures(ZELNetServer* iServer, ZELNetServerFigures& oFigures) {
    const ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr) return E_POINTER;
    server->serverFigures(oFigures);
    return 0;
}
