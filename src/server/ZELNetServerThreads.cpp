#include "ZELNetServerThreads.h"

#include "ZELNetServerI.h"

int ZELNetSetServerThreadLimits(ZELNetServer* iServer, const ZELNetServerThreadLimits& iLimits) {
    if (iServer == nullptr) return E_POINTER;
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr || !server->setThreadLimits(iLimits)) return E_FAIL;
    return 0;
}
