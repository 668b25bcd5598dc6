// Public: the client, a channel that connects itself to a server.
#pragma once

#include "R7NetExport.h"
#include "ReturnPtrI.h"
#include "ZELChannel.h"
#include "ZELNetProtocol.h"

// Protocol types: ZELNetProtocol.h (1 TCP, 2 IPX/SPX, 3 NetBIOS, 4 or 5 UDP; any other is TCP).
// connectServer must not overlap other operations on the same client.
class R7NET_API ZELNetClient : public virtual ZELChannel {
public:
    ZELNetClient();
    ZELNetClient(const ZELNetClient&);
    ZELNetClient& operator=(const ZELNetClient&);
    ~ZELNetClient() override;

    // 0, E_ZEL_SOCKET_FAILED, E_ZEL_BAD_ADDRESS, E_ZEL_CONNECT_FAILED or
    // E_ZEL_SERVER_UNREACHABLE. iNoRetry: one TCP attempt instead of five.
    virtual int connectServer(bool iNoRetry) = 0;
    virtual void disconnect() = 0;
    virtual bool isServerConnected() = 0;
};

// An unconnected client for iServerName (dotted address, host name, or for
// IPX 8+12 upper-case hex digits of network and node). A port of 0 or less
// means 34952. Empty result for a null name.
R7NET_API KorBase::ReturnPtrI<ZELNetClient> ZELNetCreateClient(const char16_t* iServerName, int iProtocol,
                                                               int iPort);
