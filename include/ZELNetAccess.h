// Public: who may connect to a server and how many at once, given in code, and what was refused.
#pragma once

#include <cstdint>
#include <string>

#include "R7NetExport.h"
#include "ZELNetServer.h"

// The server's access settings. Each has a registry value of the same name
// under the server's settings key; a field set here takes the place of
// that value, one left empty (or 0, or false) leaves it to the store.
struct ZELNetAccessSettings {
    // BindAddress: the IPv4 address the TCP or UDP endpoint binds ("127.0.0.1");
    // empty: every local address.
    std::string bind_address;
    // AllowedPeers: addresses and CIDR ranges, comma-separated
    // ("127.0.0.0/8,10.1.0.0/16"); empty: every peer.
    std::string allowed_peers;
    // ProxyProtocolFrom: the balancers, as AllowedPeers, whose connections
    // must begin with a PROXY protocol header; empty: none.
    std::string proxy_protocol_from;
    // MaxConnections, MaxConnectionsPerPeer: open stream connections of the
    // whole server, and of one peer address; 0: no limit.
    uint32_t max_connections = 0;
    uint32_t max_connections_per_peer = 0;
    // EmulationAllUsers: the IPX/SPX and NetBIOS endpoint accepts peers of
    // every local user, not only of the server's own.
    bool emulation_all_users = false;
};

// Used from the next start on. E_POINTER for a null server or one the
// library did not make. Call it from the host thread that starts the server.
R7NET_API int ZELNetSetAccessSettings(ZELNetServer* iServer, const ZELNetAccessSettings& iSettings);

// Connections and datagrams refused since the server was made. Safe to call
// from any thread while the server exists.
struct ZELNetAccessCounts {
    uint64_t not_allowed = 0;  // from outside AllowedPeers (datagrams included)
    uint64_t over_max_connections = 0;
    uint64_t over_max_per_peer = 0;
    uint64_t bad_proxy_header = 0;  // missing, malformed, too long, or from an untrusted address
};
R7NET_API int ZELNetGetAccessCounts(ZELNetServer* iServer, ZELNetAccessCounts& oCounts);
