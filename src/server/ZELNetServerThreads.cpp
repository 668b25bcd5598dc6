#include "ZELNetServerThreads.h"

#include "ConnectionsPerThread.h"
#include "ZELNetServerI.h"
#include "ZELNetStatus.h"

int ZELNetSetServerThreadLimits(ZELNetServer* iServer, const ZELNetServerThreadLimits& iLimits) {
    if (iServer == nullptr) return E_POINTER;
    ZELNetServerI* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr) return E_FAIL;
    // Refused whole: a server that serves on with the design's 64 would
    // leave a host that asked for more with clients waiting in the queue.
    if (!ConnectionsPerThread::allowed(iLimits)) return E_ZEL_BAD_SETTINGS;
    if (!server->setThreadLimits(iLimits)) return E_FAIL;
    return 0;
}
