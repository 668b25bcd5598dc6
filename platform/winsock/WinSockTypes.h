// Internal: Windows Sockets types and numbers (1.1, and the IPv6 additions of 2), free of any Linux header.
#pragma once

#include <cstddef>
#include <cstdint>

// Everything lives in namespace WinSock so that no C library name is
// replaced. The numbers are the Windows ones; the layer translates them.
namespace WinSock {

using SOCKET = uint32_t;
using u_char = uint8_t;
using u_short = uint16_t;
using u_int = uint32_t;
using u_long = uint32_t;

constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
constexpr int SOCKET_ERROR = -1;

namespace Num {
// Address families.
constexpr int AfUnspec = 0;
constexpr int AfInet = 2;
constexpr int AfIpx = 6;
constexpr int AfNetbios = 17;
constexpr int AfInet6 = 23;
// Socket types.
constexpr int SockStream = 1;
constexpr int SockDgram = 2;
constexpr int SockRaw = 3;
constexpr int SockSeqpacket = 5;
// Protocols.
constexpr int IpprotoIp = 0;
constexpr int IpprotoTcp = 6;
constexpr int IpprotoUdp = 17;
constexpr int IpprotoIpv6 = 41;
constexpr int NsprotoIpx = 1000;
constexpr int NsprotoSpx = 1256;
constexpr int NsprotoSpxII = 1257;
// Levels and options.
constexpr int SolSocket = 0xFFFF;
constexpr int SoDebug = 0x0001;
constexpr int SoAcceptconn = 0x0002;
constexpr int SoReuseaddr = 0x0004;
constexpr int SoKeepalive = 0x0008;
constexpr int SoBroadcast = 0x0020;
constexpr int SoLinger = 0x0080;
constexpr int SoSndbuf = 0x1001;
constexpr int SoRcvbuf = 0x1002;
constexpr int SoSndtimeo = 0x1005;
constexpr int SoRcvtimeo = 0x1006;
constexpr int SoError = 0x1007;
constexpr int SoType = 0x1008;
constexpr int TcpNodelay = 0x0001;
// Windows Sockets 1.1 numbering of the IP level (not the 2.0 one).
constexpr int IpMulticastIf = 2;
constexpr int IpMulticastTtl = 3;
constexpr int IpMulticastLoop = 4;
constexpr int IpAddMembership = 5;
constexpr int IpDropMembership = 6;
constexpr int IpTtl = 7;
// IPv6 level. Off, a socket of AF_INET6 also serves IPv4 peers, which it
// names by their mapped addresses (::ffff:a.b.c.d); on by default, as on Windows.
constexpr int Ipv6V6only = 27;
// getaddrinfo flags and getnameinfo flags, as Windows numbers them.
constexpr int AiPassive = 0x01;
constexpr int AiCanonname = 0x02;
constexpr int AiNumerichost = 0x04;
constexpr int AiNumericserv = 0x08;
constexpr int AiAll = 0x0100;
constexpr int AiAddrconfig = 0x0400;
constexpr int AiV4mapped = 0x0800;
constexpr int NiNofqdn = 0x01;
constexpr int NiNumerichost = 0x02;
constexpr int NiNamereqd = 0x04;
constexpr int NiNumericserv = 0x08;
constexpr int NiDgram = 0x10;
// send/recv flags.
constexpr int MsgOob = 0x1;
constexpr int MsgPeek = 0x2;
// shutdown.
constexpr int SdReceive = 0;
constexpr int SdSend = 1;
constexpr int SdBoth = 2;
// listen: the longest queue the system allows (the value later versions of
// the interface give it; Linux cuts it to its own limit).
constexpr int Somaxconn = 0x7FFFFFFF;
}  // namespace Num

// Error numbers, as WSAGetLastError reports them, in one list: the enum and
// the names WsaErrorName gives are both made from it.
#define R7_WSA_ERRORS(X)         \
    X(WSA_NOT_ENOUGH_MEMORY, 8)  \
    X(WSAEINTR, 10004)           \
    X(WSAEBADF, 10009)           \
    X(WSAEACCES, 10013)          \
    X(WSAEFAULT, 10014)          \
    X(WSAEINVAL, 10022)          \
    X(WSAEMFILE, 10024)          \
    X(WSAEWOULDBLOCK, 10035)     \
    X(WSAEINPROGRESS, 10036)     \
    X(WSAEALREADY, 10037)        \
    X(WSAENOTSOCK, 10038)        \
    X(WSAEDESTADDRREQ, 10039)    \
    X(WSAEMSGSIZE, 10040)        \
    X(WSAEPROTOTYPE, 10041)      \
    X(WSAENOPROTOOPT, 10042)     \
    X(WSAEPROTONOSUPPORT, 10043) \
    X(WSAESOCKTNOSUPPORT, 10044) \
    X(WSAEOPNOTSUPP, 10045)      \
    X(WSAEPFNOSUPPORT, 10046)    \
    X(WSAEAFNOSUPPORT, 10047)    \
    X(WSAEADDRINUSE, 10048)      \
    X(WSAEADDRNOTAVAIL, 10049)   \
    X(WSAENETDOWN, 10050)        \
    X(WSAENETUNREACH, 10051)     \
    X(WSAENETRESET, 10052)       \
    X(WSAECONNABORTED, 10053)    \
    X(WSAECONNRESET, 10054)      \
    X(WSAENOBUFS, 10055)         \
    X(WSAEISCONN, 10056)         \
    X(WSAENOTCONN, 10057)        \
    X(WSAESHUTDOWN, 10058)       \
    X(WSAETOOMANYREFS, 10059)    \
    X(WSAETIMEDOUT, 10060)       \
    X(WSAECONNREFUSED, 10061)    \
    X(WSAELOOP, 10062)           \
    X(WSAENAMETOOLONG, 10063)    \
    X(WSAEHOSTDOWN, 10064)       \
    X(WSAEHOSTUNREACH, 10065)    \
    X(WSAENOTEMPTY, 10066)       \
    X(WSAEPROCLIM, 10067)        \
    X(WSAEUSERS, 10068)          \
    X(WSAEDQUOT, 10069)          \
    X(WSAESTALE, 10070)          \
    X(WSAEREMOTE, 10071)         \
    X(WSASYSNOTREADY, 10091)     \
    X(WSAVERNOTSUPPORTED, 10092) \
    X(WSANOTINITIALISED, 10093)  \
    X(WSAEDISCON, 10101)         \
    X(WSATYPE_NOT_FOUND, 10109)  \
    X(WSAHOST_NOT_FOUND, 11001)  \
    X(WSATRY_AGAIN, 11002)       \
    X(WSANO_RECOVERY, 11003)     \
    X(WSANO_DATA, 11004)

enum WsaError : int {
#define R7_WSA_ERROR_ENUMERATOR(name, value) name = value,
    R7_WSA_ERRORS(R7_WSA_ERROR_ENUMERATOR)
#undef R7_WSA_ERROR_ENUMERATOR
};

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

// The 1.1 layout.
struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

struct in_addr {
    uint32_t s_addr;  // network byte order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    u_short sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

// Windows spells the bytes u.Byte (Linux's s6_addr is a macro).
struct in6_addr {
    union {
        u_char Byte[16];
        u_short Word[8];
    } u;
};

// The 28-byte record of Windows Sockets 2.
struct sockaddr_in6 {
    short sin6_family;
    u_short sin6_port;     // network byte order
    u_long sin6_flowinfo;  // network byte order
    in6_addr sin6_addr;
    u_long sin6_scope_id;  // host byte order: the interface of a link-local address
};

// Room for a record of any family, aligned for all of them.
struct sockaddr_storage {
    short ss_family;
    char ss_pad1[6];
    int64_t ss_align;
    char ss_pad2[112];
};

// getaddrinfo's result, one address a link; ai_addr is a record of ai_family.
struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    sockaddr* ai_addr;
    addrinfo* ai_next;
};

namespace Num {
// The text buffers Windows Sockets sizes them by, terminating zero included.
constexpr int InetAddrstrlen = 22;
constexpr int Inet6Addrstrlen = 65;
constexpr int NiMaxhost = 1025;
constexpr int NiMaxserv = 32;
}  // namespace Num

struct SOCKADDR_IPX {
    short sa_family;
    char sa_netnum[4];
    char sa_nodenum[6];
    unsigned short sa_socket;
};

constexpr int NETBIOS_NAME_LENGTH = 16;
constexpr u_short NETBIOS_UNIQUE_NAME = 0x0000;
constexpr u_short NETBIOS_GROUP_NAME = 0x0001;

struct SOCKADDR_NB {
    short snb_family;
    u_short snb_type;
    char snb_name[NETBIOS_NAME_LENGTH];
};

struct ip_mreq {
    in_addr imr_multiaddr;
    in_addr imr_interface;
};

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

struct timeval {
    long tv_sec;
    long tv_usec;
};

constexpr u_int FD_SETSIZE_WINDOWS = 64;

// A count and 64 slots, as on Windows: no bit map, so any handle value fits.
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE_WINDOWS];
};

static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in is 16 bytes");
static_assert(sizeof(sockaddr_in6) == 28, "sockaddr_in6 is 28 bytes");
static_assert(sizeof(sockaddr_storage) == 128, "sockaddr_storage is 128 bytes");
static_assert(sizeof(SOCKADDR_IPX) == 14, "SOCKADDR_IPX is 14 bytes");
static_assert(sizeof(SOCKADDR_NB) == 20, "SOCKADDR_NB is 20 bytes");
static_assert(sizeof(ip_mreq) == 8, "ip_mreq is 8 bytes");

// FD_CLR as Windows does it: the first matching slot goes, later ones move down.
inline void FdClr(SOCKET s, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) {
            for (u_int j = i + 1; j < set->fd_count; ++j) set->fd_array[j - 1] = set->fd_array[j];
            --set->fd_count;
            return;
        }
    }
}
// FD_SET as Windows 1.1 does it: appends while there is room, no duplicate check.
inline void FdSet(SOCKET s, fd_set* set) {
    if (set->fd_count < FD_SETSIZE_WINDOWS) set->fd_array[set->fd_count++] = s;
}
inline void FdZero(fd_set* set) { set->fd_count = 0; }
inline bool FdIsSet(SOCKET s, const fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s) return true;
    return false;
}

}  // namespace WinSock
