// Internal: what a new stream connection must pass right after accept, before a byte of it reaches the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "AccessPolicy.h"
#include "ProxyHeaderReader.h"
#include "WinSock.h"

// What an admitted connection carries into its thread's list.
struct Admission {
    // Its place under the connection limits (empty without limits).
    ConnectionTicket ticket;
    // From an address not trusted with a PROXY header while some are: its
    // first bytes are looked at before its first dispatch.
    bool check_first_bytes = false;
    IpAddress peer;
    // From a balancer: its PROXY header is read as it comes, by
    // ContinueAdmission, until header_deadline_ms (steady milliseconds).
    std::unique_ptr<ProxyHeaderProgress> header;
    int64_t header_deadline_ms = 0;
    bool needed() const { return ticket.holdsPlace() || check_first_bytes || header != nullptr; }
};

// A TCP connection (iInet) must be from a peer in AllowedPeers and within
// the connection limits (an IPv4 peer of a dual-stack socket is judged as
// IPv4); other families meet MaxConnections only. One from a balancer of
// ProxyProtocolFrom gives its PROXY header first: it is admitted with
// ioAdmission.header set, nothing read yet, and judged by ContinueAdmission
// once the header has come. False when the connection is refused: the
// socket is closed then, and a record names the peer and why.
bool AdmitAcceptedPeer(AccessPolicy& ioPolicy, SOCKET iSocket, bool iInet, sockaddr_storage& ioPeer,
                       Admission& ioAdmission, int64_t iNowMs);

enum class HeaderStep { Pending, Admitted, Refused };
// The header of a connection admitted with ioAdmission.header: what iSocket
// holds of it now (when iReadable), never waiting; Pending while it is
// partial and its deadline is ahead. Once it is whole, ioPeer becomes the
// client it names (an IPv4 or IPv6 one) and the client is judged as
// AdmitAcceptedPeer judges a direct one. Refused: a record names the peer
// and why (none above Trace for a balancer's health check that closed
// before its header); the caller closes the connection.
HeaderStep ContinueAdmission(AccessPolicy& ioPolicy, SOCKET iSocket, bool iReadable, int64_t iNowMs,
                             sockaddr_storage& ioPeer, Admission& ioAdmission);

// For a connection that must not begin with a PROXY header, once it has
// input: false (counted, with a Warning naming iPeer) when it does. The
// caller closes it then. Looks at the bytes waiting on iSocket, without
// taking them.
bool PassesFirstBytes(AccessPolicy& ioPolicy, SOCKET iSocket, const IpAddress& iPeer);
// The same for a connection whose first iSize bytes were already received
// into iFirst.
bool PassesFirstBytes(AccessPolicy& ioPolicy, const uint8_t* iFirst, size_t iSize, const IpAddress& iPeer);
