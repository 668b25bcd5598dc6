// Public: the protocols and the two special ports of the r7net face.
#pragma once

#include <cstdint>

#include "ZELNetProtocol.h"

namespace r7net {

// The protocol types of ZELNetProtocol.h. Udp carries datagrams; the others
// carry frames.
enum class Protocol : int {
    Tcp = ZEL_PROTOCOL_TCP,
    IpxSpx = ZEL_PROTOCOL_IPX_SPX,
    NetBios = ZEL_PROTOCOL_NETBIOS,
    Udp = ZEL_PROTOCOL_UDP,
};

// Given to r7net::Server::Start: the server binds a port nobody uses
// (ZELNetSetServerAnyFreePort) and reports it with Port(). (The library's
// own calls read 0 as kDefaultPort.)
constexpr std::uint16_t kAnyFreePort = 0;
// The port the library's own calls use for 0; the face asks for it by name.
constexpr std::uint16_t kDefaultPort = ZEL_DEFAULT_PORT;

}  // namespace r7net
