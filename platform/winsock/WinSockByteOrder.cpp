// Byte order: network order is big-endian. Kept apart from the C library's
// headers, which define htons and the others as macros.
#include "WinSockApi.h"

namespace WinSock {

namespace {

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

}  // namespace

u_short htons(u_short v) { return kLittleEndian ? __builtin_bswap16(v) : v; }
u_long htonl(u_long v) { return kLittleEndian ? __builtin_bswap32(v) : v; }
u_short ntohs(u_short v) { return htons(v); }
u_long ntohl(u_long v) { return htonl(v); }

}  // namespace WinSock
