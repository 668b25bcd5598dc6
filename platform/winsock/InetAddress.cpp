/*
 * Translates IPv4 and IPv6 address records between the Windows and Linux layouts, and copies
 * records of the emulated families, cut to the caller's buffer. Going in, a record's length and
 * family are checked against the socket's family before its address is read; going out, the Linux
 * record's own family picks the layout. Ports and addresses stay in network order both ways, so
 * they are copied without a byte swap, while the family number is translated. No state is kept
 * between calls.
 */
#include "InetAddress.h"

#include <algorithm>
#include <cstring>

#include "WinSockApi.h"

namespace WinSock {
namespace Detail {

int InetRecordSize(Family family) {
    return family == Family::Inet6 ? static_cast<int>(sizeof(WinSock::sockaddr_in6))
                                   : static_cast<int>(sizeof(WinSock::sockaddr_in));
}

namespace {

// Copies the bytes out because the caller's buffer need not be aligned for a record. The length
// must have been checked before.
short RecordFamily(const sockaddr* name) {
    short family;
    std::memcpy(&family, name, sizeof family);
    return family;
}

}  // namespace

int InetToLinux(const sockaddr* name, int namelen, Family family, LinuxInetAddress* out) {
    if (name == nullptr || namelen < InetRecordSize(family)) return WSAEFAULT;
    // Clears the padding of sockaddr_in too. This comes before the family check, so a
    // WSAEAFNOSUPPORT return leaves the storage zeroed and length not set.
    out->storage = ::sockaddr_storage{};
    if (family == Family::Inet6) {
        if (RecordFamily(name) != Num::AfInet6) return WSAEAFNOSUPPORT;
        WinSock::sockaddr_in6 in;
        std::memcpy(&in, name, sizeof in);
        auto* linux_in = reinterpret_cast<::sockaddr_in6*>(&out->storage);
        linux_in->sin6_family = AF_INET6;
        linux_in->sin6_port = in.sin6_port;
        linux_in->sin6_flowinfo = in.sin6_flowinfo;
        std::memcpy(&linux_in->sin6_addr, in.sin6_addr.u.Byte, sizeof in.sin6_addr.u.Byte);
        linux_in->sin6_scope_id = in.sin6_scope_id;
        out->length = sizeof(::sockaddr_in6);
        return 0;
    }
    if (RecordFamily(name) != Num::AfInet) return WSAEAFNOSUPPORT;
    WinSock::sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    auto* linux_in = reinterpret_cast<::sockaddr_in*>(&out->storage);
    linux_in->sin_family = AF_INET;
    linux_in->sin_port = in.sin_port;
    linux_in->sin_addr.s_addr = in.sin_addr.s_addr;
    out->length = sizeof(::sockaddr_in);
    return 0;
}

int InetFromLinux(const ::sockaddr* in, sockaddr* out, int* outlen) {
    // Every family but AF_INET6 is handled as AF_INET, so callers must pass one of these two.
    const bool six = in->sa_family == AF_INET6;
    const int size = InetRecordSize(six ? Family::Inet6 : Family::Inet);
    // An IPv6 record needs 28 bytes: with *outlen at 16 the call fails and leaves both out and
    // *outlen as they were.
    if (out == nullptr || outlen == nullptr || *outlen < size) return WSAEFAULT;
    if (six) {
        ::sockaddr_in6 linux_in;
        std::memcpy(&linux_in, in, sizeof linux_in);
        WinSock::sockaddr_in6 record{};
        record.sin6_family = static_cast<short>(Num::AfInet6);
        record.sin6_port = linux_in.sin6_port;
        record.sin6_flowinfo = linux_in.sin6_flowinfo;
        std::memcpy(record.sin6_addr.u.Byte, &linux_in.sin6_addr, sizeof record.sin6_addr.u.Byte);
        record.sin6_scope_id = linux_in.sin6_scope_id;
        std::memcpy(out, &record, sizeof record);
    } else {
        ::sockaddr_in linux_in;
        std::memcpy(&linux_in, in, sizeof linux_in);
        // The braces zero the fields not set below, so no stray stack bytes reach the caller.
        WinSock::sockaddr_in record{};
        record.sin_family = static_cast<short>(Num::AfInet);
        record.sin_port = linux_in.sin_port;
        record.sin_addr.s_addr = linux_in.sin_addr.s_addr;
        std::memcpy(out, &record, sizeof record);
    }
    *outlen = size;
    return 0;
}

int CopyRecordCut(const char* record, int size, sockaddr* out, int* outlen) {
    if (out == nullptr || outlen == nullptr || *outlen < 0) return WSAEFAULT;
    // For a 20-byte record, *outlen of 16 copies 16 bytes and stays 16; 32 copies 20 and becomes
    // 20. A length of 0 succeeds and copies nothing.
    const int copied = std::min(*outlen, size);
    std::memcpy(out, record, static_cast<size_t>(copied));
    *outlen = copied;
    return 0;
}

}  // namespace Detail
}  // namespace WinSock
