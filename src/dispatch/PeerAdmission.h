// Internal: what a new stream connection must pass right after accept, before a byte of it reaches the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AccessPolicy.h"
#include "WinSock.h"

// What an admitted connection carries into its thread's list.
struct Admission {
    // Its place under the connection limits (empty without limits).
    ConnectionTicket ticket;
    // From an address not trusted with a PROXY header while some are: its
    // first bytes are looked at before its first dispatch.
    bool check_first_bytes = false;
    IpAddress peer;
    bool needed() const { return ticket.holdsPlace() || check_first_bytes; }
};

// A TCP connection (iInet) from a balancer of ProxyProtocolFrom gives its
// PROXY header first, and ioPeer becomes the client the header names (an
// IPv4 or IPv6 one; an IPv4 peer of a dual-stack socket is judged as IPv4). Then
// the peer must be in AllowedPeers and within the connection limits. Other
// families meet MaxConnections only. False when the connection is refused:
// the socket is closed then, and a record names the peer and why (none
// above Trace for a balancer's health check that closed before its header).
bool AdmitAcceptedPeer(AccessPolicy& ioPolicy, SOCKET iSocket, bool iInet, sockaddr_storage& ioPeer,
                       Admission& oAdmission);

// For a connection that must not begin with a PROXY header, once it has
// input: false (counted, with a Warning naming iPeer) when it does. The
// caller closes it then. Looks at the bytes waiting on iSocket, without
// taking them.
bool PassesFirstBytes(AccessPolicy& ioPolicy, SOCKET iSocket, const IpAddress& iPeer);
// The same for a connection whose first iSize bytes were already received
// into iFirst.
bool PassesFirstBytes(AccessPolicy& ioPolicy, const uint8_t* iFirst, size_t iSize, const IpAddress& iPeer);
