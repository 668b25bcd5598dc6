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
