// setsockopt and getsockopt: Windows levels, numbers and value forms on Linux's.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "CallGate.h"
#include "SocketTable.h"
#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {

using Detail::Fail;
using Detail::SocketUse;

namespace {

// How an option's value is carried.
enum class Form {
    Int,           // a 4-byte int on both sides
    Milliseconds,  // a DWORD of milliseconds on Windows, a timeval on Linux
    Linger,        // two u_short on Windows 1.1, two int on Linux
    MulticastRequest,
    Address,     // an in_addr
    Error,       // SO_ERROR: Linux errno out, Windows error in
    Type,        // SO_TYPE: the Windows type number
    BufferSize,  // SO_RCVBUF/SO_SNDBUF: kept as set, applied only when large
};

// Which sockets have the option: Windows refuses it elsewhere with WSAENOPROTOOPT.
// The IPv4 level's multicast options stay with AF_INET sockets; IPV6_V6ONLY
// is for AF_INET6 sockets alone.
enum class Scope { Any, Inet, InetStream, InetDatagram, Inet4Datagram, Inet6 };

struct OptionRule {
    int level;
    int name;
    int linux_level;
    int linux_name;
    Form form;
    Scope scope;
};

constexpr OptionRule kOptions[] = {
    {Num::SolSocket, Num::SoReuseaddr, SOL_SOCKET, SO_REUSEADDR, Form::Int, Scope::Any},
    {Num::SolSocket, Num::SoKeepalive, SOL_SOCKET, SO_KEEPALIVE, Form::Int, Scope::Any},
    {Num::SolSocket, Num::SoBroadcast, SOL_SOCKET, SO_BROADCAST, Form::Int, Scope::InetDatagram},
    {Num::SolSocket, Num::SoLinger, SOL_SOCKET, SO_LINGER, Form::Linger, Scope::Any},
    {Num::SolSocket, Num::SoSndbuf, SOL_SOCKET, SO_SNDBUF, Form::BufferSize, Scope::Any},
    {Num::SolSocket, Num::SoRcvbuf, SOL_SOCKET, SO_RCVBUF, Form::BufferSize, Scope::Any},
    {Num::SolSocket, Num::SoSndtimeo, SOL_SOCKET, SO_SNDTIMEO, Form::Milliseconds, Scope::Any},
    {Num::SolSocket, Num::SoRcvtimeo, SOL_SOCKET, SO_RCVTIMEO, Form::Milliseconds, Scope::Any},
    {Num::SolSocket, Num::SoError, SOL_SOCKET, SO_ERROR, Form::Error, Scope::Any},
    {Num::SolSocket, Num::SoType, SOL_SOCKET, SO_TYPE, Form::Type, Scope::Any},
    {Num::SolSocket, Num::SoAcceptconn, SOL_SOCKET, SO_ACCEPTCONN, Form::Int, Scope::Any},
    {Num::IpprotoTcp, Num::TcpNodelay, IPPROTO_TCP, TCP_NODELAY, Form::Int, Scope::InetStream},
    {Num::IpprotoIp, Num::IpTtl, IPPROTO_IP, IP_TTL, Form::Int, Scope::Inet},
    {Num::IpprotoIp, Num::IpMulticastIf, IPPROTO_IP, IP_MULTICAST_IF, Form::Address, Scope::Inet4Datagram},
    {Num::IpprotoIp, Num::IpMulticastTtl, IPPROTO_IP, IP_MULTICAST_TTL, Form::Int, Scope::Inet4Datagram},
    {Num::IpprotoIp, Num::IpMulticastLoop, IPPROTO_IP, IP_MULTICAST_LOOP, Form::Int, Scope::Inet4Datagram},
    {Num::IpprotoIp, Num::IpAddMembership, IPPROTO_IP, IP_ADD_MEMBERSHIP, Form::MulticastRequest,
     Scope::Inet4Datagram},
    {Num::IpprotoIp, Num::IpDropMembership, IPPROTO_IP, IP_DROP_MEMBERSHIP, Form::MulticastRequest,
     Scope::Inet4Datagram},
    {Num::IpprotoIpv6, Num::Ipv6V6only, IPPROTO_IPV6, IPV6_V6ONLY, Form::Int, Scope::Inet6},
};

bool InScope(Scope scope, const Detail::SocketKind& kind) {
    switch (scope) {
        case Scope::Any:
            return true;
        case Scope::Inet:
            return !kind.IsEmulated();
        case Scope::InetStream:
            return !kind.IsEmulated() && kind.IsStream();
        case Scope::InetDatagram:
            return !kind.IsEmulated() && !kind.IsStream();
        case Scope::Inet4Datagram:
            return kind.family == Detail::Family::Inet && !kind.IsStream();
        case Scope::Inet6:
            return kind.family == Detail::Family::Inet6;
    }
    return false;
}

const OptionRule* FindRule(int level, int name, const Detail::SocketKind& kind) {
    for (const OptionRule& rule : kOptions)
        if (rule.level == level && rule.name == name) return InScope(rule.scope, kind) ? &rule : nullptr;
    return nullptr;
}

int MinimumLength(Form form) { return form == Form::MulticastRequest ? 8 : 4; }

int ReadInt(const char* optval) {
    int value;
    std::memcpy(&value, optval, sizeof value);
    return value;
}

// SO_REUSEADDR is kept for getsockopt only on emulated sockets, whose names
// are never left in a waiting state, and on TCP sockets, which have it on
// in Linux from their bind (see bind) so that they bind as on Windows.
bool IsKeptAsSetOnly(const OptionRule& rule, const Detail::SocketKind& kind) {
    return rule.linux_name == SO_REUSEADDR && rule.linux_level == SOL_SOCKET &&
           (kind.IsEmulated() || kind.IsStream());
}

// A socket buffer below this is not given to Linux. Linux counts its own
// bookkeeping against the size and turns off its buffer tuning once a size
// is set, so a small buffer that Windows handles well (4 KiB) leaves a
// loopback TCP receive window below one segment: every transfer larger than
// the window then stalls for the delayed-ack and probe timers (about 200 ms
// per window), and a UDP socket drops all but a few queued datagrams.
// The size asked for is kept and read back, as Windows reports it.
constexpr int kSmallestAppliedBuffer = 64 * 1024;

std::atomic<int>& BufferOf(Detail::SocketSlot* slot, const OptionRule& rule) {
    return rule.linux_name == SO_RCVBUF ? slot->receive_buffer : slot->send_buffer;
}

std::atomic<uint32_t>& TimeoutOf(Detail::SocketSlot* slot, const OptionRule& rule) {
    return rule.linux_name == SO_RCVTIMEO ? slot->receive_timeout_ms : slot->send_timeout_ms;
}

int SetLinux(int fd, const OptionRule& rule, const char* optval) {
    int result;
    switch (rule.form) {
        case Form::Milliseconds: {
            uint32_t milliseconds;
            std::memcpy(&milliseconds, optval, sizeof milliseconds);
            // 0 means no time-out on both sides.
            ::timeval value{static_cast<time_t>(milliseconds / 1000),
                            static_cast<suseconds_t>(milliseconds % 1000) * 1000};
            result = ::setsockopt(fd, rule.linux_level, rule.linux_name, &value, sizeof value);
            break;
        }
        case Form::Linger: {
            uint16_t parts[2];
            std::memcpy(parts, optval, sizeof parts);
            ::linger value{parts[0] != 0 ? 1 : 0, parts[1]};
            result = ::setsockopt(fd, rule.linux_level, rule.linux_name, &value, sizeof value);
            break;
        }
        case Form::MulticastRequest: {
            ip_mreq request;
            std::memcpy(&request, optval, sizeof request);
            ::ip_mreq value{};
            value.imr_multiaddr.s_addr = request.imr_multiaddr.s_addr;
            value.imr_interface.s_addr = request.imr_interface.s_addr;
            result = ::setsockopt(fd, rule.linux_level, rule.linux_name, &value, sizeof value);
            break;
        }
        case Form::Address: {
            ::in_addr value{};
            std::memcpy(&value.s_addr, optval, sizeof value.s_addr);
            result = ::setsockopt(fd, rule.linux_level, rule.linux_name, &value, sizeof value);
            break;
        }
        case Form::Error:
        case Form::Type:
            return WSAENOPROTOOPT;
        case Form::BufferSize: {
            const int value = ReadInt(optval);
            if (value < 0) return WSAEINVAL;
            if (value < kSmallestAppliedBuffer) return 0;
            result = ::setsockopt(fd, rule.linux_level, rule.linux_name, &value, sizeof value);
            break;
        }
        case Form::Int:
        default: {
            const int value = ReadInt(optval);
            result = ::setsockopt(fd, rule.linux_level, rule.linux_name, &value, sizeof value);
            break;
        }
    }
    return result == 0 ? 0 : Detail::WsaErrorFromErrno(errno);
}

// Reads the Linux value into a 4-byte Windows value.
int GetLinux(const SocketUse& use, const OptionRule& rule, int32_t* out) {
    const int fd = use.Fd();
    switch (rule.form) {
        case Form::Milliseconds:
            *out = static_cast<int32_t>(TimeoutOf(use.Slot(), rule).load(std::memory_order_relaxed));
            return 0;
        case Form::Linger: {
            ::linger value{};
            socklen_t length = sizeof value;
            if (::getsockopt(fd, rule.linux_level, rule.linux_name, &value, &length) != 0) break;
            const uint16_t parts[2] = {static_cast<uint16_t>(value.l_onoff != 0),
                                       static_cast<uint16_t>(value.l_linger)};
            std::memcpy(out, parts, sizeof parts);
            return 0;
        }
        case Form::Type:
            *out = use->kind.type;
            return 0;
        case Form::BufferSize: {
            const int as_set = BufferOf(use.Slot(), rule).load(std::memory_order_relaxed);
            if (as_set >= 0) {
                *out = as_set;
                return 0;
            }
            int value = 0;
            socklen_t length = sizeof value;
            if (::getsockopt(fd, rule.linux_level, rule.linux_name, &value, &length) != 0) break;
            *out = value;
            return 0;
        }
        case Form::MulticastRequest:
            return WSAENOPROTOOPT;
        case Form::Address:
        case Form::Error:
        case Form::Int:
        default: {
            int value = 0;
            socklen_t length = sizeof value;
            if (::getsockopt(fd, rule.linux_level, rule.linux_name, &value, &length) != 0) break;
            *out = rule.form == Form::Error && value != 0 ? Detail::WsaErrorFromErrno(value) : value;
            return 0;
        }
    }
    return Detail::WsaErrorFromErrno(errno);
}

}  // namespace

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    if (!Detail::EnterCall(Testing::Call::SetSockOpt)) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    const OptionRule* rule = FindRule(level, optname, use->kind);
    if (rule == nullptr) return Fail(WSAENOPROTOOPT);
    if (optval == nullptr || optlen < MinimumLength(rule->form)) return Fail(WSAEFAULT);
    if (IsKeptAsSetOnly(*rule, use->kind)) {
        std::lock_guard<std::mutex> guard(use->lock);
        use->reuse_address = ReadInt(optval) != 0;
        return 0;
    }
    const int error = SetLinux(use.Fd(), *rule, optval);
    if (error != 0) return Fail(error);
    if (rule->form == Form::Milliseconds)
        TimeoutOf(use.Slot(), *rule).store(static_cast<uint32_t>(ReadInt(optval)), std::memory_order_relaxed);
    if (rule->form == Form::BufferSize)
        BufferOf(use.Slot(), *rule).store(ReadInt(optval), std::memory_order_relaxed);
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (!Detail::CheckStarted()) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    const OptionRule* rule = FindRule(level, optname, use->kind);
    if (rule == nullptr) return Fail(WSAENOPROTOOPT);
    if (optval == nullptr || optlen == nullptr || *optlen < 4) return Fail(WSAEFAULT);
    int32_t value = 0;
    if (IsKeptAsSetOnly(*rule, use->kind)) {
        std::lock_guard<std::mutex> guard(use->lock);
        value = use->reuse_address ? 1 : 0;
    } else {
        const int error = GetLinux(use, *rule, &value);
        if (error != 0) return Fail(error);
    }
    std::memcpy(optval, &value, sizeof value);
    *optlen = sizeof value;
    return 0;
}

}  // namespace WinSock
