// Internal: the PROXY protocol header (versions 1 and 2) a load balancer sends before a connection's own
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IpAddress.h"

// What one header says of the client behind the balancer.
struct ProxyHeader {
    enum class Status {
        NeedMore,   // the bytes so far begin a header
        Complete,   // a whole header; the bytes after `length` are the connection's own
        Missing,    // the bytes cannot begin a header of either version
        Malformed,  // a header of a known version, but not a valid one
        TooLong,    // past the longest header taken
    };
    enum class Source {
        None,  // a LOCAL (version 2) or UNKNOWN (version 1) header: the balancer's own connection
        Inet,  // `address` and `port` name the client, IPv4 or IPv6 (a mapped IPv6 one as IPv4)
        Other  // a client of another family (a Unix socket)
    };
    Source source = Source::None;
    IpAddress address;
    uint16_t port = 0;  // host byte order
    size_t length = 0;
};

// Version 1 sets its own limit; version 2 leaves room for the extensions
// (TLVs) a balancer may append after the addresses.
constexpr size_t kProxyHeaderV1MaxBytes = 107;
constexpr size_t kProxyHeaderMaxBytes = 16 + 512;

// iData: the first iSize bytes a connection brought. Reads at most
// kProxyHeaderMaxBytes of them, so a caller can feed what it has so far
// and call again with more while the status is NeedMore. oHeader is filled
// when the status is Complete.
ProxyHeader::Status ParseProxyHeader(const uint8_t* iData, size_t iSize, ProxyHeader& oHeader);

// Whether iData begins with a whole signature of either version ("PROXY "
// or the 12 bytes of version 2). A frame never does: read as its length,
// either is above the frame limit.
bool BeginsWithProxySignature(const uint8_t* iData, size_t iSize);
// The longest signature: what BeginsWithProxySignature needs to see.
constexpr size_t kProxySignatureMaxBytes = 12;
