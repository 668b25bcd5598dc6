// Public: the protocol types a host passes to ZELNetCreateClient and ZELNetCreateServer.
#pragma once

// A protocol type is a plain int; these are the values the library knows.
// 4 and 5 are both UDP and behave alike; any value not listed is TCP.
constexpr int ZEL_PROTOCOL_TCP = 1;
// Stream sockets of the IPX family, sequenced by SPX.
constexpr int ZEL_PROTOCOL_IPX_SPX = 2;
// Sequenced-packet sockets found by a NetBIOS name.
constexpr int ZEL_PROTOCOL_NETBIOS = 3;
constexpr int ZEL_PROTOCOL_UDP = 4;
constexpr int ZEL_PROTOCOL_UDP_ALIAS = 5;

// The port a client or server uses when the host passes 0 or less.
constexpr int ZEL_DEFAULT_PORT = 34952;

// True for the datagram protocols (4 and 5), which carry raw datagrams
// instead of frames.
constexpr bool ZELIsDatagramProtocol(int iProtocolType) {
    return iProtocolType == ZEL_PROTOCOL_UDP || iProtocolType == ZEL_PROTOCOL_UDP_ALIAS;
}

// The protocol a type stands for: ZEL_PROTOCOL_UDP for either UDP value,
// ZEL_PROTOCOL_TCP for every value the library does not know.
constexpr int ZELCanonicalProtocol(int iProtocolType) {
    if (ZELIsDatagramProtocol(iProtocolType)) return ZEL_PROTOCOL_UDP;
    if (iProtocolType == ZEL_PROTOCOL_IPX_SPX || iProtocolType == ZEL_PROTOCOL_NETBIOS) return iProtocolType;
    return ZEL_PROTOCOL_TCP;
}
