// The r7net tool: protocol names, numbers and the default server name of each.
#pragma once

#include <string>

namespace r7tool {

// "tcp", "udp", "ipx", "netbios" or a number (any the library accepts);
// UsageError otherwise.
int ParseProtocol(const std::string& text);
// The name the library's number stands for: 2 ipx, 3 netbios, 4 and 5 udp, else tcp.
std::string ProtocolName(int protocol);
// Where a client finds a server on this host: the loopback address, or for
// IPX this host's emulated IPX address as 20 hex digits.
std::string LocalServerName(int protocol);

}  // namespace r7tool
