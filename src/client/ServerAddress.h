// Internal: the addresses of a server name for the TCP and UDP clients, IPv4 and IPv6.
#pragma once

#include <string>
#include <vector>

#include "WinSock.h"

// The records to try, in order, each with iPort (its low 16 bits). A
// dotted address that begins with a digit is converted without a look-up;
// an IPv6 literal ("::1", "[::1]", "fe80::1%eth0") likewise; anything else
// (and a dotted text inet_addr refuses) is looked up, and every address the
// resolver gives, IPv4 or IPv6, is tried in its order. False when the name
// gives no address. iDatagram: the socket type the look-up is for.
bool ResolveServerAddresses(const std::string& iName, int iPort, bool iDatagram,
                            std::vector<sockaddr_storage>& oRecords);

// The name a server's certificate is checked against: an IPv6 literal
// without its brackets or zone ("[fe80::1%2]" is fe80::1), else iName.
std::string CertificateNameOf(const std::string& iName);

// "127.0.0.1:4711, [::1]:4711": what a failed connect tried.
std::string TriedAddressesText(const std::vector<sockaddr_storage>& iRecords);
