// Public: who is at the other end of a channel: its address and, under TLS, its certificate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "R7NetExport.h"
#include "ZELChannel.h"

// The address families a peer may have (the values of the sockets layer).
constexpr int ZEL_PEER_FAMILY_UNKNOWN = 0;
constexpr int ZEL_PEER_FAMILY_INET = 2;
constexpr int ZEL_PEER_FAMILY_IPX = 6;
constexpr int ZEL_PEER_FAMILY_NETBIOS = 17;
constexpr int ZEL_PEER_FAMILY_INET6 = 23;

struct ZELNetPeer {
    int family = ZEL_PEER_FAMILY_UNKNOWN;
    // In the form a client's server name takes for the family: "127.0.0.1"
    // (IPv4), "::1" (IPv6), the 8+12 upper-case hexadecimal digits of
    // network and node (IPX), the name without its trailing blanks
    // (NetBIOS, whose sixteenth byte is the port).
    std::string address;
    // In host byte order: the TCP or UDP port, the IPX socket number, the
    // sixteenth byte of the NetBIOS name; 0 when the record does not hold it.
    uint16_t port = 0;
    // The connection speaks TLS; with a certificate from the peer, its
    // subject (one line, "CN=client,O=Example"), its subject alternative
    // names (DNS names and IP addresses as text), and whether it was
    // verified against the trusted authorities. A server without ca_file
    // asks its clients for none.
    bool tls = false;
    bool certificate_present = false;
    bool certificate_verified = false;
    std::string certificate_subject;
    std::vector<std::string> certificate_names;
};

// The peer of a connection of the library (a client's server, a stream
// server's client, the sender of the datagram a UDP server received last).
// A stream connection asks its socket, so a NetBIOS name comes whole; a
// closed one reports what it held when it was open. Safe from any thread
// while the channel lives, but not during a client's connectServer. 0; E_POINTER for a null channel, E_FAIL
// for one the library did not make (oPeer is then reset).
R7NET_API int ZELNetGetPeer(ZELChannel* iChannel, ZELNetPeer& oPeer);
