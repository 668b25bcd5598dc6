// Public: what a started server serves: the address its endpoint is bound to, its TLS, and the access rules
// in force.
#pragma once

#include <string>

#include "R7NetExport.h"
#include "ZELNetAccess.h"
#include "ZELNetServer.h"

struct ZELNetServedEndpoint {
    // TCP and UDP: the address and port the socket is bound to, as the
    // system reports them ("127.0.0.1", "0.0.0.0" for every IPv4 address,
    // "::1" or "::" for IPv6, without brackets).
    // IPX/SPX and NetBIOS: empty, and the port the server was made with.
    std::string address;
    int port = 0;
    // Whether TCP connections speak TLS, and whether clients need a
    // certificate from the server's authority (mutual TLS).
    bool tls = false;
    bool client_certificates_required = false;
    // The access settings in force: the host's, and the registry store's
    // where the host left a field unset.
    ZELNetAccessSettings access;
};

// E_POINTER for a null server or one the library did not make,
// E_ZEL_NOT_STARTED before start or after stop. Call it from the host
// thread that starts and stops the server.
R7NET_API int ZELNetGetServedEndpoint(ZELNetServer* iServer, ZELNetServedEndpoint& oEndpoint);
