// Internal: the IPX address a client reads from its server name.
#pragma once

#include <string>

// 8 hexadecimal digits of network number, then 12 of node number, no
// separator; each byte is two characters, high half first. A character is
// worth its code minus 48 when it is a decimal digit, else its code minus 55,
// so only upper-case letters read as hexadecimal ("a" is worth 42); the byte
// wraps at 8 bits. The parse stops at a space or at a missing second
// character of a pair; bytes not reached stay 0.
void ParseIpxAddressText(const std::string& iText, char oNetnum[4], char oNodenum[6]);
