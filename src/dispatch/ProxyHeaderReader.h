// Internal: taking the PROXY protocol header off a connection just accepted, within a short wait.
#pragma once

#include "ProxyHeader.h"
#include "WinSock.h"

// A balancer writes its header as it connects, so a header that has not
// come in this long will not come: the wait costs the accepting thread (and
// its connections) no more than this.
constexpr unsigned int kProxyHeaderWaitMs = 1000;

enum class ProxyHeaderRead {
    Read,       // oHeader holds it; the socket's next byte is the connection's own
    Closed,     // the peer closed or reset before its first byte: a health check
    CutShort,   // the peer closed or reset inside the header
    TimedOut,   // no whole header within the wait
    Missing,    // the first bytes begin no header
    Malformed,  // a header of a known version, but not a valid one
    TooLong     // longer than any header taken
};

// Reads exactly the header's bytes from iSocket (a blocking stream socket),
// nothing of what follows it.
ProxyHeaderRead ReadProxyHeader(SOCKET iSocket, unsigned int iWaitMs, ProxyHeader& oHeader);

// Whether the bytes already waiting on iSocket begin with a PROXY header's
// signature; looks without taking them and without waiting for any.
bool BeginsWithProxyHeader(SOCKET iSocket);
