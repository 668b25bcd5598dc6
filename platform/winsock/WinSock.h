// Internal: the Windows Sockets 1.1 calls on POSIX sockets, for the library's code.
#pragma once

// The C library's <sys/select.h> arrives through <cstdlib> on glibc; it is
// included first so that its FD_* macros can be replaced below.
#include <cstdlib>

#include "WinSockApi.h"

// The library's code is written against these names as Windows spells them.
// fd_set, timeval and select share their names with the C library: write
// them qualified (WinSock::fd_set, WinSock::select).
using WinSock::accept;
using WinSock::bind;
using WinSock::closesocket;
using WinSock::connect;
using WinSock::gethostbyname;
using WinSock::getpeername;
using WinSock::getsockname;
using WinSock::getsockopt;
using WinSock::hostent;
using WinSock::htonl;
using WinSock::htons;
using WinSock::in_addr;
using WinSock::inet_addr;
using WinSock::inet_ntoa;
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
using WinSock::SOCKADDR_IPX;
using WinSock::SOCKADDR_NB;
using WinSock::SOCKET;
using WinSock::socket;
using WinSock::SOCKET_ERROR;
using WinSock::WSACleanup;
using WinSock::WSADATA;
using WinSock::WsaError;
using WinSock::WSAGetLastError;
using WinSock::WSASetLastError;
using WinSock::WSAStartup;

// Each name expands to a fully qualified constant, so it works in any namespace and carries the
// Windows number. The same spelling in glibc's <sys/socket.h> means the Linux number, and its enum
// of socket types would not parse with these macros in force, so a source that needs both must not
// include that header after this one.
#define AF_UNSPEC WinSock::Num::AfUnspec
#define AF_INET WinSock::Num::AfInet
#define AF_IPX WinSock::Num::AfIpx
#define AF_NETBIOS WinSock::Num::AfNetbios
#define PF_INET AF_INET
#define SOCK_STREAM WinSock::Num::SockStream
#define SOCK_DGRAM WinSock::Num::SockDgram
#define SOCK_RAW WinSock::Num::SockRaw
#define SOCK_SEQPACKET WinSock::Num::SockSeqpacket
#define IPPROTO_IP WinSock::Num::IpprotoIp
#define IPPROTO_TCP WinSock::Num::IpprotoTcp
#define IPPROTO_UDP WinSock::Num::IpprotoUdp
#define NSPROTO_IPX WinSock::Num::NsprotoIpx
#define NSPROTO_SPX WinSock::Num::NsprotoSpx
#define NSPROTO_SPXII WinSock::Num::NsprotoSpxII
#define SOL_SOCKET WinSock::Num::SolSocket
#define SO_REUSEADDR WinSock::Num::SoReuseaddr
#define SO_KEEPALIVE WinSock::Num::SoKeepalive
#define SO_BROADCAST WinSock::Num::SoBroadcast
#define SO_LINGER WinSock::Num::SoLinger
#define SO_SNDBUF WinSock::Num::SoSndbuf
#define SO_RCVBUF WinSock::Num::SoRcvbuf
#define SO_SNDTIMEO WinSock::Num::SoSndtimeo
#define SO_RCVTIMEO WinSock::Num::SoRcvtimeo
// Read-only, like SO_TYPE below: setsockopt refuses both with WSAENOPROTOOPT.
#define SO_ERROR WinSock::Num::SoError
#define SO_TYPE WinSock::Num::SoType
// The level takes part in the option lookup: this name is found only together with IPPROTO_TCP,
// and only on an AF_INET stream socket.
#define TCP_NODELAY WinSock::Num::TcpNodelay
#define IP_MULTICAST_IF WinSock::Num::IpMulticastIf
#define IP_MULTICAST_TTL WinSock::Num::IpMulticastTtl
#define IP_MULTICAST_LOOP WinSock::Num::IpMulticastLoop
#define IP_ADD_MEMBERSHIP WinSock::Num::IpAddMembership
#define IP_DROP_MEMBERSHIP WinSock::Num::IpDropMembership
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
// Replaces the bare word wherever it appears, so entry->h_addr becomes entry->h_addr_list[0], the
// first address in network order.
#define h_addr h_addr_list[0]

#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
// Limits how many handles a set holds, not how large a handle value may be. The fd_set type is
// already defined by the include above, so changing this number does not resize it.
#define FD_SETSIZE 64
// Resets the count alone; old entries stay in the array but lie beyond what select reads. Sets
// need refilling before each select, because select cuts them down to the ready handles.
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(s, set) WinSock::FdSet((s), (set))
#define FD_CLR(s, set) WinSock::FdClr((s), (set))
#define FD_ISSET(s, set) WinSock::FdIsSet((s), (set))
