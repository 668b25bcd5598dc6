// Internal: the Windows Sockets 1.1 calls, declared free of macros so that the
// layer's own sources can include them next to the Linux socket headers.
#pragma once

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
