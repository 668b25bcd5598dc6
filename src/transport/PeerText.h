// Internal: a peer as records name it.
#pragma once

#include <string>

#include "WinSock.h"

// "127.0.0.1:4711", or "[::1]:4711" for an IPv6 peer; an IPv4 peer of a
// dual-stack socket in its IPv4 form.
std::string PeerText(const sockaddr* iAddress);
inline std::string PeerText(const sockaddr_storage& iAddress) {
    return PeerText(reinterpret_cast<const sockaddr*>(&iAddress));
}
