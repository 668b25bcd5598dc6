// Internal: the Windows sockaddr_in record and Linux's, both ways.
#pragma once

#include <netinet/in.h>

#include "WinSockTypes.h"

namespace WinSock {
namespace Detail {

// 0, or WSAEFAULT for a record shorter than 16 bytes, WSAEAFNOSUPPORT for another family.
int InetToLinux(const sockaddr* name, int namelen, ::sockaddr_in* out);
// 0, or WSAEFAULT when the caller's buffer holds less than 16 bytes.
int InetFromLinux(const ::sockaddr_in& in, sockaddr* out, int* outlen);

// Copies at most *outlen bytes of an emulated family's record and sets
// *outlen to the bytes copied: the library passes 16-byte buffers for the
// 20-byte NetBIOS record too. 0, or WSAEFAULT for a null or negative length.
int CopyRecordCut(const char* record, int size, sockaddr* out, int* outlen);

}  // namespace Detail
}  // namespace WinSock
