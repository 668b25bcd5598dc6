// Internal: the client implementation, at once a client and a connection.
#pragma once

#include <string>

#include "ZELNetClient.h"
#include "ZELNetConnection.h"

// One ZELChannel part and one reference count, shared by both bases; the
// channel operations are the connection's. Holds Windows Sockets started for
// its whole life.
class ZELNetClientI : public virtual ZELNetConnection, public virtual ZELNetClient {
public:
    // A port of 0 or less means 34952. Does not touch the network.
    ZELNetClientI(const std::u16string& iServerName, int iProtocol, int iPort);
    ~ZELNetClientI() override;

    int connectServer(bool iNoRetry) override;
    void disconnect() override;
    bool isServerConnected() override;

    int getPort() const { return port; }

private:
    int connect_tcp(bool iNoRetry);
    int connect_nb();
    int connect_ipx();
    int connect_udp();
    // The variants' common end: Init on success, else the socket is closed.
    int adoptOrClose(SOCKET iSocket, bool iConnected, const sockaddr* iAddress, int iFailure);

    std::u16string server_name;
    int port;
    int protocol_type;
    // A start-up that failed was not counted and owes no clean-up.
    bool sockets_started;
};
