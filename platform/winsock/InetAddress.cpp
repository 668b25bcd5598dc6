/*
 * Converts IPv4 address records between the Windows and Linux layouts, and copies emulated records
 * into caller buffers. The functions check their arguments first and return 0 or a Windows error
 * code, leaving the last error to the caller. Port and address move across unswapped, since both
 * layouts hold them in network byte order.
 */
#include "InetAddress.h"

#include <algorithm>
#include <cstring>

#include "WinSockApi.h"

namespace WinSock {
namespace Detail {

int InetToLinux(const sockaddr* name, int namelen, ::sockaddr_in* out) {
    if (name == nullptr || namelen < static_cast<int>(sizeof(WinSock::sockaddr_in))) return WSAEFAULT;
    // Copied to a local, because the caller's pointer need not be aligned for the record.
    WinSock::sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != Num::AfInet) return WSAEAFNOSUPPORT;
    *out = ::sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = in.sin_port;
    out->sin_addr.s_addr = in.sin_addr.s_addr;
    return 0;
}

int InetFromLinux(const ::sockaddr_in& in, sockaddr* out, int* outlen) {
    if (out == nullptr || outlen == nullptr || *outlen < static_cast<int>(sizeof(WinSock::sockaddr_in)))
        return WSAEFAULT;
    WinSock::sockaddr_in record{};
    record.sin_family = static_cast<short>(Num::AfInet);
    record.sin_port = in.sin_port;
    record.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(out, &record, sizeof record);
    *outlen = sizeof record;
    return 0;
}

int CopyRecordCut(const char* record, int size, sockaddr* out, int* outlen) {
    if (out == nullptr || outlen == nullptr || *outlen < 0) return WSAEFAULT;
    // A 20-byte record with *outlen 16 is cut to 16 bytes; with *outlen 32, 20 are copied and
    // *outlen becomes 20.
    const int copied = std::min(*outlen, size);
    std::memcpy(out, record, static_cast<size_t>(copied));
    *outlen = copied;
    return 0;
}

}  // namespace Detail
}  // namespace WinSock
