// Internal: the client implementation, at once a client and a connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FailureCapture.h"
#include "TlsContext.h"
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
    // What ZELNetClientUseTls asks for; the registry's client key is then
    // no longer read.
    int configureTls(const ZELNetTlsSettings& iSettings);
    // What the Error records of the last connectServer or configureTls said.
    std::string lastFailure() const { return last_failure.get(); }

private:
    // The records of the server name to try (ResolveServerAddresses); false,
    // and the reason noted, for none.
    bool resolve(bool iDatagram, std::vector<sockaddr_storage>& oRecords);
    int connect_tcp(bool iNoRetry);
    int connect_nb();
    int connect_ipx();
    int connect_udp();
    // The Error record of a TCP or UDP connect that reached no address.
    void recordConnectFailure(const std::vector<sockaddr_storage>& iTried);
    // The variants' common end: Init on success, else the socket is closed.
    // iError: the sockets layer's error of the failed connect, kept with the failure.
    int adoptOrClose(SOCKET iSocket, bool iConnected, const sockaddr* iAddress, int iFailure, int iError);
    // After a TCP connect: the handshake when TLS is asked for; a failure
    // closes the connection.
    int startTls();
    // The host's TLS, else the client key's (read at each connect); null
    // for none. 0 or the refusal.
    int tlsForThisConnect(std::shared_ptr<TlsContext>* oContext, std::string* oExpectedName);
    // A session over the new socket, its handshake run; an empty name is
    // the one the client was made with.
    int handshakeWith(TlsContext& iContext, std::string iExpectedName);

    std::u16string server_name;
    int port;
    int protocol_type;
    // A start-up that failed was not counted and owes no clean-up.
    bool sockets_started;
    // Set by useTls; with it the expected server name.
    std::shared_ptr<TlsContext> host_tls;
    std::string host_tls_name;
    NetLog::LastFailure last_failure;
};
