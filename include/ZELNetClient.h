// Public: the client, a channel that connects itself to a server.
#pragma once

#include "R7NetExport.h"
#include "ReturnPtrI.h"
#include "ZELChannel.h"
#include "ZELNetProtocol.h"
#include "ZELNetTls.h"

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

// Makes every later connectServer of a TCP client run a TLS handshake before
// it returns (bounded by the handshake time-out); the frames and collections
// then travel inside TLS, unchanged. Without this call a client follows the
// client settings key of the registry store (docs/settings.md). 0;
// E_POINTER for a null client; E_ZEL_TLS_UNAVAILABLE when the library was
// built without TLS; E_ZEL_TLS_BAD_SETTINGS when a file cannot be used (one
// Error record says which and why). A failed handshake makes connectServer
// return E_ZEL_TLS_HANDSHAKE_FAILED. Not while a connectServer runs.
R7NET_API int ZELNetClientUseTls(ZELNetClient* iClient, const ZELNetTlsSettings& iSettings);
