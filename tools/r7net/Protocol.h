// The r7net tool: protocol names, numbers and the default server name of each.
#pragma once

#include <string>

namespace r7tool {

// "tcp", "udp", "ipx", "netbios" or a number from 1 to 5; UsageError
// otherwise.
int ParseProtocol(const std::string& text);
// The name the library's number stands for: 2 ipx, 3 netbios, 4 and 5 udp, else tcp.
std::string ProtocolName(int protocol);
// Where a client finds a server on this host: the loopback address, or for
// IPX this host's emulated IPX address as 20 hex digits (R7NET_IPX_ADDRESS
// when that is one, as the library takes it).
std::string LocalServerName(int protocol);
// The --host text as the client of this protocol needs it (IPX: upper-case
// hex digits); UsageError with a hint for a text it cannot use, before any
// connect: IPX wants 8 hex digits of the network and 12 of the node, and
// NetBIOS finds its server by the port alone.
std::string CheckedServerName(int protocol, const std::string& host);

}  // namespace r7tool
