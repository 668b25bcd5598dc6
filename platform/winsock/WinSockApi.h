// Internal: the Windows Sockets calls (1.1, and the IPv6 calls of 2), declared free of macros so that the
// layer's own sources can include them next to the Linux socket headers.
#pragma once

#include <string>

#include "R7PlatformExport.h"
#include "SocketSet.h"
#include "WinSockTypes.h"

namespace WinSock {

// Start-up is counted per process; every call but inet_addr, the byte-order
// functions and WSAStartup fails with WSANOTINITIALISED while the count is 0.
R7PLATFORM_API int WSAStartup(uint16_t version, WSADATA* data);
// The last clean-up closes every socket still open, as Windows does.
R7PLATFORM_API int WSACleanup();
// Per thread; set by every failing call.
R7PLATFORM_API int WSAGetLastError();
R7PLATFORM_API void WSASetLastError(int error);
// The name of an error number ("WSAETIMEDOUT"), or "WSA error N".
R7PLATFORM_API const char* WsaErrorName(int error);

// Handles are values of the layer, below 2^31, never a Linux descriptor; a
// closed handle fails with WSAENOTSOCK and its value does not come back soon.
// AF_IPX/SOCK_STREAM/NSPROTO_SPX and AF_NETBIOS/SOCK_SEQPACKET are emulated
// on this host (docs/ipx-netbios-emulation.md).
R7PLATFORM_API SOCKET socket(int af, int type, int protocol);
R7PLATFORM_API int bind(SOCKET s, const sockaddr* name, int namelen);
R7PLATFORM_API int listen(SOCKET s, int backlog);
// AF_INET6 sockets are made with IPV6_V6ONLY on, as on Windows; a record of
// the other IP family fails with WSAEAFNOSUPPORT. accept, getsockname and
// getpeername fail with WSAEFAULT when a buffer is shorter than the
// family's record (16 bytes for AF_INET, 28 for AF_INET6); the emulated families' records are cut
// to *addrlen instead, and *addrlen tells the bytes copied.
R7PLATFORM_API SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
R7PLATFORM_API int connect(SOCKET s, const sockaddr* name, int namelen);
// Blocking from the caller's view. An expired SO_SNDTIMEO/SO_RCVTIMEO fails
// with WSAETIMEDOUT; a gone peer fails without a signal; a datagram longer
// than the buffer fails with WSAEMSGSIZE and is discarded.
R7PLATFORM_API int send(SOCKET s, const char* buf, int len, int flags);
R7PLATFORM_API int recv(SOCKET s, char* buf, int len, int flags);
R7PLATFORM_API int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
R7PLATFORM_API int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
// Never wait: what the stream socket holds now (up to len bytes; 0 at the
// end of the stream), or what it takes now of buf. Nothing to receive or no
// room to send fails with WSAEWOULDBLOCK; every other failure is the one
// recv or send would report. A datagram socket fails ReceiveAvailable with
// WSAEOPNOTSUPP.
R7PLATFORM_API int ReceiveAvailable(SOCKET s, char* buf, int len);
R7PLATFORM_API int SendAvailable(SOCKET s, const char* buf, int len);
// One datagram of a batch: the caller's buffer, and what arrived in it.
struct DatagramSlot {
    char* buffer;
    int capacity;
    int length;             // bytes that arrived
    bool truncated;         // the datagram was longer than capacity and is cut
    sockaddr_storage from;  // a record of the socket's family
};
// Never waits: the datagrams the socket holds now, up to count (at most 64
// a call) in one system call, each with its sender. Returns how many
// arrived; nothing there fails with WSAEWOULDBLOCK.
R7PLATFORM_API int ReceiveDatagrams(SOCKET s, DatagramSlot* slots, int count);
R7PLATFORM_API int shutdown(SOCKET s, int how);
// Calls blocked on s in other threads return (recv and accept fail with
// WSAEINTR, select reports s readable); the descriptor closes when they left.
R7PLATFORM_API int closesocket(SOCKET s);
// Windows levels, numbers and value forms (SO_RCVTIMEO/SO_SNDTIMEO: a DWORD
// of milliseconds, 0 for none). An option the socket's family lacks fails
// with WSAENOPROTOOPT. SO_RCVBUF/SO_SNDBUF read back as set; a size below
// 64 KiB is not applied (Linux keeps its own tuned buffers, which small
// sizes would turn into stalls on loopback).
R7PLATFORM_API int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
R7PLATFORM_API int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
R7PLATFORM_API int getsockname(SOCKET s, sockaddr* name, int* namelen);
R7PLATFORM_API int getpeername(SOCKET s, sockaddr* name, int* namelen);
// nfds is ignored and timeout is not changed; null timeout waits forever.
// Leaves only the ready handles in each set, in their order, and returns
// their total. A socket with an error or a hang-up is readable. Fails with
// WSAEINVAL when the sets hold no socket, WSAENOTSOCK (sets unchanged) when
// one holds a handle that is not open. Safe from any thread; allocates nothing.
R7PLATFORM_API int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                          const timeval* timeout);
// select for sets of any size (SocketSet.h), which stay in handle order; a
// name of its own, so that a call with null sets only is not ambiguous.
// Allocates only when a call watches more handles than any call of the
// thread before it.
R7PLATFORM_API int SelectSockets(SocketSet* readfds, SocketSet* writefds, SocketSet* exceptfds,
                                 const timeval* timeout);

// The address in network order, in the 32 bits of the in_addr it goes into;
// INADDR_NONE for a text that is no address.
R7PLATFORM_API u_long inet_addr(const char* cp);
// Per-thread buffer, valid until the thread's next call.
R7PLATFORM_API char* inet_ntoa(in_addr in);
// Per-thread result, valid until the thread's next call.
R7PLATFORM_API hostent* gethostbyname(const char* name);

// The IPv6-capable calls of Windows Sockets 2, with its numbers: results
// and hints in Windows families (AF_UNSPEC, AF_INET, AF_INET6), types and
// AI_/NI_ flags. getaddrinfo returns 0 or the error (also the last error:
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSAEAFNOSUPPORT,
// WSAESOCKTNOSUPPORT, WSATYPE_NOT_FOUND, WSAEINVAL, WSA_NOT_ENOUGH_MEMORY);
// its list is the caller's, given back with freeaddrinfo. An IPv6 literal
// may carry a zone ("fe80::1%2", "fe80::1%lo").
// R7NET_HOSTS_FILE names a file in the hosts format ("address name
// alias..."): when set, names are resolved from it alone, in its order,
// and never from the system's resolver (the tests' own names); literals
// are converted as always. gethostbyname and getnameinfo read it too.
R7PLATFORM_API int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                               addrinfo** result);
R7PLATFORM_API void freeaddrinfo(addrinfo* list);
// host and serv may be null (with a length of 0); WSAEFAULT when a text
// does not fit its buffer.
R7PLATFORM_API int getnameinfo(const sockaddr* name, int namelen, char* host, u_long hostlen, char* serv,
                               u_long servlen, int flags);
// Need no start-up. inet_pton: 1, 0 for a text that is no address of the
// family (strict: four decimal parts for AF_INET), -1 with WSAEAFNOSUPPORT
// for another family or WSAEFAULT for a null pointer. inet_ntop: dst, or
// null with WSAEAFNOSUPPORT, or WSAEINVAL when the text does not fit.
R7PLATFORM_API int inet_pton(int family, const char* src, void* dst);
R7PLATFORM_API const char* inet_ntop(int family, const void* src, char* dst, size_t size);

R7PLATFORM_API u_short htons(u_short v);
R7PLATFORM_API u_long htonl(u_long v);
R7PLATFORM_API u_short ntohs(u_short v);
R7PLATFORM_API u_long ntohl(u_long v);

// Beyond Windows Sockets: the emulated IPX/SPX and NetBIOS endpoints have no
// file permissions, so the layer checks the kernel's credentials of the
// peer. An emulated socket meets only peers of the effective user it runs
// as: accept refuses (WSAECONNRESET) a client of another user, and connect
// refuses (WSAECONNREFUSED) an endpoint that another user listens on, each
// with a "Network Classes"/"Warning" record naming the endpoint and the
// user. iEveryUser true lets every local user in, on a socket that is to
// listen or connect; WSAEINVAL for a socket that is not emulated.
R7PLATFORM_API int AllowEveryLocalUser(SOCKET s, bool iEveryUser);
// The local name an emulated address record stands for, as `ss` shows it
// ("@r7net/ipx/8888"); empty for a record of another family or one that
// names no endpoint of this host.
R7PLATFORM_API std::string EmulatedEndpointName(const sockaddr* name, int namelen);
// A handle of the layer for a TCP socket that another program opened and
// put into the listening state, given as its system descriptor (a service
// manager passes such sockets to the programs it starts), IPv4 or IPv6 (as
// its owner set it up, dual-stack or not). The handle holds a duplicate, so
// closing it leaves iDescriptor open for its owner. INVALID_SOCKET with
// WSAENOTSOCK when iDescriptor is no socket, WSAEAFNOSUPPORT for a family
// other than IPv4 and IPv6, WSAESOCKTNOSUPPORT for a socket that is not a
// stream, WSAEINVAL when it does not listen.
R7PLATFORM_API SOCKET AdoptListeningSocket(int iDescriptor);

}  // namespace WinSock
