// Internal: the Windows Sockets 1.1 calls on POSIX sockets, for the library's code.
#pragma once

// The C library's <sys/select.h> arrives through <cstdlib> on glibc; it is
// included first so that its FD_* macros can be replaced below.
#include <cstdlib>

#include "R7PlatformExport.h"
#include "WinSockTypes.h"

namespace WinSock {

// Start-up is counted per process; every call but inet_addr, the byte-order
// functions and WSAStartup fails with WSANOTINITIALISED while the count is 0.
R7PLATFORM_API int WSAStartup(uint16_t version, WSADATA* data);
R7PLATFORM_API int WSACleanup();
// Per thread; set by every failing call.
R7PLATFORM_API int WSAGetLastError();
R7PLATFORM_API void WSASetLastError(int error);
// The name of an error number ("WSAETIMEDOUT"), or "WSA error N".
R7PLATFORM_API const char* WsaErrorName(int error);

R7PLATFORM_API SOCKET socket(int af, int type, int protocol);
R7PLATFORM_API int bind(SOCKET s, const sockaddr* name, int namelen);
R7PLATFORM_API int listen(SOCKET s, int backlog);
R7PLATFORM_API SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
R7PLATFORM_API int connect(SOCKET s, const sockaddr* name, int namelen);
R7PLATFORM_API int send(SOCKET s, const char* buf, int len, int flags);
R7PLATFORM_API int recv(SOCKET s, char* buf, int len, int flags);
R7PLATFORM_API int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
R7PLATFORM_API int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
R7PLATFORM_API int shutdown(SOCKET s, int how);
R7PLATFORM_API int closesocket(SOCKET s);
R7PLATFORM_API int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
R7PLATFORM_API int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
R7PLATFORM_API int getsockname(SOCKET s, sockaddr* name, int* namelen);
R7PLATFORM_API int getpeername(SOCKET s, sockaddr* name, int* namelen);
// nfds is ignored and timeout is not changed; null timeout waits forever.
R7PLATFORM_API int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);

R7PLATFORM_API unsigned long inet_addr(const char* cp);
// Per-thread buffer, valid until the thread's next call.
R7PLATFORM_API char* inet_ntoa(in_addr in);
// Per-thread result, valid until the thread's next call.
R7PLATFORM_API hostent* gethostbyname(const char* name);

R7PLATFORM_API u_short htons(u_short v);
R7PLATFORM_API u_long htonl(u_long v);
R7PLATFORM_API u_short ntohs(u_short v);
R7PLATFORM_API u_long ntohl(u_long v);

}  // namespace WinSock

// The library's code is written against these names as Windows spells them.
// fd_set, timeval and select share their names with the C library: write
// them qualified (WinSock::fd_set, WinSock::select).
using WinSock::SOCKET;
using WinSock::INVALID_SOCKET;
using WinSock::SOCKET_ERROR;
using WinSock::WSADATA;
using WinSock::in_addr;
using WinSock::sockaddr;
using WinSock::sockaddr_in;
using WinSock::SOCKADDR_IPX;
using WinSock::SOCKADDR_NB;
using WinSock::ip_mreq;
using WinSock::hostent;
using WinSock::NETBIOS_UNIQUE_NAME;
using WinSock::NETBIOS_GROUP_NAME;
using WinSock::WSAStartup;
using WinSock::WSACleanup;
using WinSock::WSAGetLastError;
using WinSock::WSASetLastError;
using WinSock::socket;
using WinSock::bind;
using WinSock::listen;
using WinSock::accept;
using WinSock::connect;
using WinSock::send;
using WinSock::recv;
using WinSock::sendto;
using WinSock::recvfrom;
using WinSock::closesocket;
using WinSock::setsockopt;
using WinSock::getsockopt;
using WinSock::getsockname;
using WinSock::getpeername;
using WinSock::inet_addr;
using WinSock::inet_ntoa;
using WinSock::gethostbyname;
using WinSock::htons;
using WinSock::htonl;
using WinSock::ntohs;
using WinSock::ntohl;
using WinSock::WsaError;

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
#define SO_ERROR WinSock::Num::SoError
#define SO_TYPE WinSock::Num::SoType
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
#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7F000001u
#define INADDR_NONE 0xFFFFFFFFu
#define h_addr h_addr_list[0]

#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#define FD_SETSIZE 64
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(s, set) WinSock::FdSet((s), (set))
#define FD_CLR(s, set) WinSock::FdClr((s), (set))
#define FD_ISSET(s, set) WinSock::FdIsSet((s), (set))
