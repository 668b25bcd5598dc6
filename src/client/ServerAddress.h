// Internal: the IPv4 address of a server name for the TCP and UDP clients.
#pragma once

#include <string>

#include "WinSock.h"

// A dotted address that begins with a digit is converted without a look-up;
// anything else (and a dotted text inet_addr refuses) goes through
// gethostbyname. False when the name cannot be resolved to an IPv4 address.
bool ResolveServerAddress(const std::string& iName, in_addr& oAddress);
