// Internal: IPv4 addresses as settings and records write them ("192.0.2.7"), in host byte order.
#pragma once

#include <cstdint>
#include <string>

// Exactly four decimal parts of 0 to 255, without signs, blanks or leading
// zeros: the loose forms other parsers take ("10.1", "010.0.0.1" as octal,
// "0x7f.1") would let a typo name another host.
bool ParseIpv4Address(const std::string& iText, uint32_t& oAddress);

// "a.b.c.d".
std::string Ipv4AddressText(uint32_t iAddress);
