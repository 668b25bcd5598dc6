// Internal: an IPv4 or IPv6 address as the access rules and records see it, and the socket records it comes
// from.
#pragma once

#include <cstdint>
#include <string>

#include "WinSock.h"

// IPv4 in the first four bytes (network order) when !v6. An IPv4 peer that
// reached a dual-stack socket, named ::ffff:a.b.c.d there, is IPv4 here, so
// that rules, limits and records see one form of it.
struct IpAddress {
    bool v6 = false;
    uint8_t bytes[16] = {};

    // The IPv4 address in host byte order (meaningful when !v6).
    uint32_t ipv4() const;
    static IpAddress fromIpv4(uint32_t iHostOrder);
    bool operator==(const IpAddress& iOther) const;
};

// An AF_INET or AF_INET6 record's address (unmapped) and port (host byte
// order); false for a record of another family.
bool IpAddressOfRecord(const sockaddr* iRecord, IpAddress& oAddress, uint16_t& oPort);
// The bytes of an AF_INET or AF_INET6 record (16 or 28); 16 for other families.
int SocketRecordLength(const sockaddr* iRecord);
// The record of iAddress and iPort for a socket of iFamily (AF_INET6: an
// IPv4 address is written mapped).
sockaddr_storage SocketRecordOf(const IpAddress& iAddress, uint16_t iPort, int iFamily);

// Strict texts only: four decimal parts without leading zeros (see
// ParseIpv4Address), or an IPv6 address without brackets or a zone. A mapped
// IPv6 text (::ffff:a.b.c.d) is the IPv4 address.
bool ParseIpAddress(const std::string& iText, IpAddress& oAddress);
// "192.0.2.7" or "2001:db8::7", the shortest form.
std::string IpAddressText(const IpAddress& iAddress);
// As records and metrics name a peer with its port: "192.0.2.7:4711" or "[2001:db8::7]:4711".
std::string IpEndpointText(const IpAddress& iAddress, uint16_t iPort);
