// Internal: taking the PROXY protocol header off a connection just accepted, never waiting for its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ProxyHeader.h"
#include "WinSock.h"

// A balancer writes its header as it connects, so a header that has not
// come in this long will not come. The loop checks it as a deadline: no
// thread waits for a header.
constexpr unsigned int kProxyHeaderWaitMs = 1000;

enum class ProxyHeaderRead {
    Read,       // oHeader holds it; the socket's next byte is the connection's own
    Pending,    // all that came is header so far: more must come
    Closed,     // the peer closed or reset before its first byte: a health check
    CutShort,   // the peer closed or reset inside the header
    TimedOut,   // no whole header within the wait
    Missing,    // the first bytes begin no header
    Malformed,  // a header of a known version, but not a valid one
    TooLong     // longer than any header taken
};

// The header bytes taken off the socket so far.
struct ProxyHeaderProgress {
    uint8_t bytes[kProxyHeaderMaxBytes];
    size_t have = 0;
};

// Takes what iSocket holds now of the header, exactly the header's bytes
// and nothing of what follows it, without waiting for more.
ProxyHeaderRead ContinueProxyHeader(SOCKET iSocket, ProxyHeaderProgress& ioProgress, ProxyHeader& oHeader);

// Whether the bytes already waiting on iSocket begin with a PROXY header's
// signature; looks without taking them and without waiting for any.
bool BeginsWithProxyHeader(SOCKET iSocket);
