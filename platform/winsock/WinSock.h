// Internal: the Windows Sockets calls on POSIX sockets, for the library's code.
#pragma once

// The C library's <sys/select.h> arrives through <cstdlib> on glibc; it is
// included first so that its FD_* macros can be replaced below.
#include <cstdlib>

#include "WinSockApi.h"

// The library's code is written against these names as Windows spells them.
// fd_set, timeval and select share their names with the C library: write
// them qualified (WinSock::fd_set, WinSock::select).
using WinSock::accept;
using WinSock::addrinfo;
using WinSock::bind;
using WinSock::closesocket;
using WinSock::connect;
using WinSock::freeaddrinfo;
using WinSock::getaddrinfo;
using WinSock::gethostbyname;
using WinSock::getnameinfo;
using WinSock::getpeername;
using WinSock::getsockname;
using WinSock::getsockopt;
using WinSock::hostent;
using WinSock::htonl;
using WinSock::htons;
using WinSock::in6_addr;
using WinSock::in_addr;
using WinSock::inet_addr;
using WinSock::inet_ntoa;
using WinSock::inet_ntop;
using WinSock::inet_pton;
using WinSock::INVALID_SOCKET;
using WinSock::ip_mreq;
using WinSock::listen;
using WinSock::NETBIOS_GROUP_NAME;
using WinSock::NETBIOS_UNIQUE_NAME;
using WinSock::ntohl;
using WinSock::ntohs;
using WinSock::recv;
using WinSock::recvfrom;
using WinSock::send;
using WinSock::sendto;
using WinSock::setsockopt;
using WinSock::shutdown;
using WinSock::sockaddr;
using WinSock::sockaddr_in;
using WinSock::sockaddr_in6;
using WinSock::SOCKADDR_IPX;
using WinSock::SOCKADDR_NB;
using WinSock::sockaddr_storage;
using WinSock::SOCKET;
using WinSock::socket;
using WinSock::SOCKET_ERROR;
using WinSock::WSACleanup;
using WinSock::WSADATA;
using WinSock::WsaError;
using WinSock::WSAGetLastError;
using WinSock::WSASetLastError;
using WinSock::WSAStartup;

// From here on the plain names stand for the numbers the WinSock:: calls expect. They must not be
// passed to the C library's own calls; a source that needs Linux's numbers as well includes
// WinSockApi.h, which defines no such macros.
#define AF_UNSPEC WinSock::Num::AfUnspec
#define AF_INET WinSock::Num::AfInet
#define AF_IPX WinSock::Num::AfIpx
#define AF_NETBIOS WinSock::Num::AfNetbios
#define AF_INET6 WinSock::Num::AfInet6
// Macros expand where they are used, so PF_INET6 ends as WinSock::Num::AfInet6, and either
// spelling gives socket the same number.
#define PF_INET6 AF_INET6
#define PF_INET AF_INET
#define SOCK_STREAM WinSock::Num::SockStream
#define SOCK_DGRAM WinSock::Num::SockDgram
#define SOCK_RAW WinSock::Num::SockRaw
#define SOCK_SEQPACKET WinSock::Num::SockSeqpacket
// glibc declares the IPPROTO_ names as enumerators. Its <netinet/in.h> must therefore not be read
// for the first time after this point, or these macros would rewrite its declarations.
#define IPPROTO_IP WinSock::Num::IpprotoIp
#define IPPROTO_TCP WinSock::Num::IpprotoTcp
#define IPPROTO_UDP WinSock::Num::IpprotoUdp
#define IPPROTO_IPV6 WinSock::Num::IpprotoIpv6
#undef IPV6_V6ONLY
#define IPV6_V6ONLY WinSock::Num::Ipv6V6only
#define NSPROTO_IPX WinSock::Num::NsprotoIpx
#define NSPROTO_SPX WinSock::Num::NsprotoSpx
#define NSPROTO_SPXII WinSock::Num::NsprotoSpxII
// Level and option travel together: an option number has a meaning only within its level.
// SOL_SOCKET itself is 0xFFFF on Windows but 1 on most Linux platforms.
#define SOL_SOCKET WinSock::Num::SolSocket
#define SO_REUSEADDR WinSock::Num::SoReuseaddr
#define SO_KEEPALIVE WinSock::Num::SoKeepalive
#define SO_BROADCAST WinSock::Num::SoBroadcast
#define SO_LINGER WinSock::Num::SoLinger
#define SO_SNDBUF WinSock::Num::SoSndbuf
#define SO_RCVBUF WinSock::Num::SoRcvbuf
// The value for both time-outs is a count of milliseconds, not Linux's timeval: five seconds is
// 5000.
#define SO_SNDTIMEO WinSock::Num::SoSndtimeo
#define SO_RCVTIMEO WinSock::Num::SoRcvtimeo
#define SO_ERROR WinSock::Num::SoError
#define SO_TYPE WinSock::Num::SoType
#define TCP_NODELAY WinSock::Num::TcpNodelay
// These belong to level IPPROTO_IP. Windows numbers them 9 to 13 and Linux 32 to 36; Windows' 10,
// the multicast TTL, is IP_MTU_DISCOVER on Linux.
#define IP_MULTICAST_IF WinSock::Num::IpMulticastIf
#define IP_MULTICAST_TTL WinSock::Num::IpMulticastTtl
#define IP_MULTICAST_LOOP WinSock::Num::IpMulticastLoop
#define IP_ADD_MEMBERSHIP WinSock::Num::IpAddMembership
#define IP_DROP_MEMBERSHIP WinSock::Num::IpDropMembership
// Linux's <netdb.h> and <netinet/in.h> name these too, with other numbers.
#undef AI_PASSIVE
#undef AI_CANONNAME
#undef AI_NUMERICHOST
#undef AI_NUMERICSERV
#undef AI_ALL
#undef AI_ADDRCONFIG
#undef AI_V4MAPPED
#undef NI_NOFQDN
#undef NI_NUMERICHOST
#undef NI_NAMEREQD
#undef NI_NUMERICSERV
#undef NI_DGRAM
#undef INET_ADDRSTRLEN
#undef INET6_ADDRSTRLEN
#undef NI_MAXHOST
#undef NI_MAXSERV
// Mixing the two sets would go unnoticed by the compiler: 8 is AI_NUMERICSERV on Windows but
// AI_V4MAPPED on Linux.
#define AI_PASSIVE WinSock::Num::AiPassive
#define AI_CANONNAME WinSock::Num::AiCanonname
#define AI_NUMERICHOST WinSock::Num::AiNumerichost
#define AI_NUMERICSERV WinSock::Num::AiNumericserv
#define AI_ALL WinSock::Num::AiAll
#define AI_ADDRCONFIG WinSock::Num::AiAddrconfig
#define AI_V4MAPPED WinSock::Num::AiV4mapped
// The same bits are in use on both systems with other meanings: 1 is NI_NOFQDN on Windows and
// NI_NUMERICHOST on Linux.
#define NI_NOFQDN WinSock::Num::NiNofqdn
#define NI_NUMERICHOST WinSock::Num::NiNumerichost
#define NI_NAMEREQD WinSock::Num::NiNamereqd
#define NI_NUMERICSERV WinSock::Num::NiNumericserv
#define NI_DGRAM WinSock::Num::NiDgram
#define INET_ADDRSTRLEN WinSock::Num::InetAddrstrlen
#define INET6_ADDRSTRLEN WinSock::Num::Inet6Addrstrlen
#define NI_MAXHOST WinSock::Num::NiMaxhost
#define NI_MAXSERV WinSock::Num::NiMaxserv
#define MSG_OOB WinSock::Num::MsgOob
#define MSG_PEEK WinSock::Num::MsgPeek
#define SD_RECEIVE WinSock::Num::SdReceive
#define SD_SEND WinSock::Num::SdSend
#define SD_BOTH WinSock::Num::SdBoth
#undef SOMAXCONN
#define SOMAXCONN WinSock::Num::Somaxconn
#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7F000001u
#define INADDR_NONE 0xFFFFFFFFu
// Replaces the word h_addr wherever it appears below, so no other variable or member can keep that
// name. It gives the first entry of the address list, which is null when the list is empty.
#define h_addr h_addr_list[0]

#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
// WinSock::fd_set was already declared by the headers above, so another number here would not
// resize it. SocketSet is the way to watch more sockets.
#define FD_SETSIZE 64
// These four work on an fd_set or a SocketSet alike: the type of the set pointer picks the
// overload. Being function calls, they evaluate each argument once.
#define FD_ZERO(set) WinSock::FdZero((set))
#define FD_SET(s, set) WinSock::FdSet((s), (set))
#define FD_CLR(s, set) WinSock::FdClr((s), (set))
#define FD_ISSET(s, set) WinSock::FdIsSet((s), (set))
