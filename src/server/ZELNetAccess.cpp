/*
 * Passes access settings and counts between the host and the library's own server class;
 * dynamic_cast gives null for a null pointer or a foreign server, and both are refused with
 * E_POINTER.
 */
#include "ZELNetAccess.h"

#include "ZELNetServerI.h"

namespace {

// A host may derive servers of its own from the interface.
ZELNetServerI* ours(ZELNetServer* iServer) { return dynamic_cast<ZELNetServerI*>(iServer); }

}  // namespace

int ZELNetSetAccessSettings(ZELNetServer* iServer, const ZELNetAccessSettings& iSettings) {
    ZELNetServerI* server = ours(iServer);
    if (server == nullptr) return E_POINTER;
    server->setAccessSettings(iSettings);
    return 0;
}

int ZELNetGetAccessCounts(ZELNetServer* iServer, ZELNetAccessCounts& oCounts) {
    ZELNetServerI* server = ours(iServer);
    if (server == nullptr) return E_POINTER;
    oCounts = server->accessCounts();
    return 0;
}
