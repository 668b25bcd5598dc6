// Internal: an IPv4 peer as records name it.
#pragma once

#include <string>

#include "WinSock.h"

// "127.0.0.1:4711".
std::string PeerText(const sockaddr_in& iAddress);
