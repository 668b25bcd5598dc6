// Internal: the Windows sockaddr_in and sockaddr_in6 records and Linux's, both ways.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "SocketTable.h"
#include "WinSockTypes.h"

namespace WinSock {
namespace Detail {

// A Linux record of either IP family and its length.
struct LinuxInetAddress {
    ::sockaddr_storage storage;
    socklen_t length;
    const ::sockaddr* Get() const { return reinterpret_cast<const ::sockaddr*>(&storage); }
};

// The bytes of the Windows record of an IP family: 16 or 28.
int InetRecordSize(Family family);

// 0, or WSAEFAULT for a record shorter than the family's, WSAEAFNOSUPPORT
// for a record of another family than the socket's.
int InetToLinux(const sockaddr* name, int namelen, Family family, LinuxInetAddress* out);
// A Linux AF_INET or AF_INET6 record as Windows writes it: 0, or WSAEFAULT
// when the caller's buffer is shorter than that record.
int InetFromLinux(const ::sockaddr* in, sockaddr* out, int* outlen);

// Copies at most *outlen bytes of an emulated family's record and sets
// *outlen to the bytes copied: the library passes 16-byte buffers for the
// 20-byte NetBIOS record too. 0, or WSAEFAULT for a null or negative length.
int CopyRecordCut(const char* record, int size, sockaddr* out, int* outlen);

}  // namespace Detail
}  // namespace WinSock
