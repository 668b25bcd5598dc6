#include "ZELNetServer.h"

#include <new>

#include "NetLog.h"
#include "ZELNetServerI.h"

// The interface has no data: copies carry nothing.
ZELNetServer::ZELNetServer() = default;
ZELNetServer::ZELNetServer(const ZELNetServer&) {}
ZELNetServer& ZELNetServer::operator=(const ZELNetServer&) { return *this; }
ZELNetServer::~ZELNetServer() = default;

ZELNetServer* ZELNetCreateServer(ZELNetDispatcher* iDispatcher, int iProtocolType, int iPort,
                                 int iThreadCount, ZELThreadMgr* iThreadMgr) {
    NET_LOG_MESSAGE(Trace, "ZELNetCreateServer(iProtocolType=%1, iPort=%2)", iProtocolType, iPort);
    // A constructor that throws frees the allocation and passes the error on.
    return new (std::nothrow) ZELNetServerI(iDispatcher, iProtocolType, iPort, iThreadCount, iThreadMgr);
}

int ZELNetServerUseTls(ZELNetServer* iServer, const ZELNetTlsSettings& iSettings) {
    NET_LOG_STRING(Trace, "ZELNetServerUseTls()");
    if (iServer == nullptr) return E_POINTER;
    // A server of the host's own making has no endpoint of the library's.
    auto* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr) return E_FAIL;
    return server->configureTls(iSettings);
}
