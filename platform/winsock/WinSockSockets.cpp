// Creation, naming, connection and closing of sockets.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "CallGate.h"
#include "InetAddress.h"
#include "LocalEndpointNames.h"
#include "LocalPeerCheck.h"
#include "SocketTable.h"
#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {

using Detail::Fail;
using Detail::FailFromErrno;
using Detail::Family;
using Detail::SocketKind;
using Detail::SocketUse;
using Testing::Call;

namespace {

struct LinuxSocketArgs {
    int domain = 0;
    int type = 0;
    int protocol = 0;
};

// 0 and the Linux arguments, or the Windows error for an unsupported triple.
// IPX/SPX and NetBIOS become Unix-domain byte streams: both carry the
// library's length-prefixed frames exactly as TCP does.
int Classify(int af, int type, int protocol, SocketKind* kind, LinuxSocketArgs* args) {
    kind->type = type;
    kind->protocol = protocol;
    switch (af) {
        case Num::AfInet:
        case Num::AfInet6:
            kind->family = af == Num::AfInet ? Family::Inet : Family::Inet6;
            args->domain = af == Num::AfInet ? AF_INET : AF_INET6;
            if (type == Num::SockStream) {
                if (protocol != 0 && protocol != Num::IpprotoTcp) return WSAEPROTONOSUPPORT;
                args->type = SOCK_STREAM;
                args->protocol = IPPROTO_TCP;
                return 0;
            }
            if (type == Num::SockDgram) {
                if (protocol != 0 && protocol != Num::IpprotoUdp) return WSAEPROTONOSUPPORT;
                args->type = SOCK_DGRAM;
                args->protocol = IPPROTO_UDP;
                return 0;
            }
            return WSAESOCKTNOSUPPORT;
        case Num::AfIpx:
            kind->family = Family::Ipx;
            if (type != Num::SockStream) return WSAESOCKTNOSUPPORT;
            if (protocol != Num::NsprotoSpx && protocol != Num::NsprotoSpxII) return WSAEPROTONOSUPPORT;
            break;
        case Num::AfNetbios:
            kind->family = Family::Netbios;
            if (type != Num::SockSeqpacket) return WSAESOCKTNOSUPPORT;
            // The protocol names a LAN adapter as 0 or a negative number.
            if (protocol > 0) return WSAEPROTONOSUPPORT;
            break;
        default:
            return WSAEAFNOSUPPORT;
    }
    args->domain = AF_UNIX;
    args->type = SOCK_STREAM;
    args->protocol = 0;
    return 0;
}

// Windows lets a TCP socket bind a port that only connections hold (in
// TIME_WAIT after a server stopped with live clients, or still open), where
// Linux refuses for about a minute unless SO_REUSEADDR is on. With it on,
// Linux still refuses a port that a listening socket holds, so a second
// listener fails with WSAEADDRINUSE as on Windows.
void AllowBindBesideOldConnections(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// Windows makes every AF_INET6 socket serve IPv6 alone until IPV6_V6ONLY is
// turned off; Linux's default follows a system setting (bindv6only), so the
// Windows default is set here and no host's setting changes what binds.
void ServeIpv6Only(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
}

// Binds an emulated socket to the name of a record; WSAEADDRINUSE when taken.
int BindRecord(int fd, Family family, const char* record) {
    Detail::UnixName name;
    const int error = Detail::NameOfRecord(family, record, &name);
    if (error != 0) return error;
    if (::bind(fd, reinterpret_cast<const ::sockaddr*>(&name.address), name.length) != 0)
        return Detail::WsaErrorFromErrno(errno);
    return 0;
}

// Gives an emulated socket a free automatic name; slot lock held.
int BindAutomatic(Detail::SocketSlot* slot, int fd) {
    char record[20];
    for (uint32_t attempt = 0; attempt < Detail::kAutomaticAttempts; ++attempt) {
        Detail::AutomaticRecord(slot->kind.family, attempt, record);
        const int error = BindRecord(fd, slot->kind.family, record);
        if (error == WSAEADDRINUSE) continue;
        if (error != 0) return error;
        std::memcpy(slot->local_address, record, sizeof record);
        slot->bound = true;
        return 0;
    }
    return WSAEADDRINUSE;
}

bool HasFamily(const sockaddr* name, Family family) {
    short record_family;
    std::memcpy(&record_family, name, sizeof record_family);
    return record_family == (family == Family::Ipx ? Num::AfIpx : Num::AfNetbios);
}

int BindEmulated(const SocketUse& use, const sockaddr* name, int namelen) {
    const Family family = use->kind.family;
    if (namelen < Detail::RecordSize(family)) return Fail(WSAEFAULT);
    if (!HasFamily(name, family)) return Fail(WSAEAFNOSUPPORT);
    char record[20] = {};
    std::memcpy(record, name, static_cast<size_t>(Detail::RecordSize(family)));
    std::lock_guard<std::mutex> guard(use->lock);
    if (use->bound) return Fail(WSAEINVAL);
    if (family == Family::Ipx) {
        SOCKADDR_IPX ipx;
        std::memcpy(&ipx, record, sizeof ipx);
        if (!Detail::IsThisHost(ipx.sa_netnum, ipx.sa_nodenum)) return Fail(WSAEADDRNOTAVAIL);
        if (ipx.sa_socket == 0) {
            const int error = BindAutomatic(use.Slot(), use.Fd());
            return error == 0 ? 0 : Fail(error);
        }
        GetLocalIpxAddress(ipx.sa_netnum, ipx.sa_nodenum);
        std::memcpy(record, &ipx, sizeof ipx);
    }
    const int error = BindRecord(use.Fd(), family, record);
    if (error != 0) return Fail(error);
    std::memcpy(use->local_address, record, sizeof record);
    use->bound = true;
    return 0;
}

// A blocking connect that a signal interrupted goes on in the kernel: wait
// for its end instead of starting a second one (which would fail EALREADY).
int FinishInterruptedConnect(const SocketUse& use) {
    pollfd entry{use.Fd(), POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) return FailFromErrno();
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(use.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return FailFromErrno();
    return error == 0 ? 0 : Fail(Detail::WsaErrorFromErrno(error));
}

int ConnectFailure(const SocketUse& use) {
    if (use->IsClosing()) return Fail(WSAEINTR);
    if (errno == EINTR) return FinishInterruptedConnect(use);
    // On a socket the caller sees as blocking, these mean SO_SNDTIMEO expired.
    if (errno == EINPROGRESS || errno == EAGAIN) return Fail(WSAETIMEDOUT);
    return FailFromErrno();
}

int ConnectEmulated(const SocketUse& use, const sockaddr* name, int namelen) {
    const Family family = use->kind.family;
    if (namelen < Detail::RecordSize(family)) return Fail(WSAEFAULT);
    if (!HasFamily(name, family)) return Fail(WSAEAFNOSUPPORT);
    char record[20] = {};
    std::memcpy(record, name, static_cast<size_t>(Detail::RecordSize(family)));
    Detail::UnixName peer;
    const int error = Detail::NameOfRecord(family, record, &peer);
    if (error != 0) return Fail(error);
    {
        // A client that did not bind gets an automatic name, so that the
        // server's accept and getpeername can tell who it is.
        std::lock_guard<std::mutex> guard(use->lock);
        if (!use->bound) {
            const int bind_error = BindAutomatic(use.Slot(), use.Fd());
            if (bind_error != 0) return Fail(bind_error);
        }
    }
    const int result =
        ::connect(use.Fd(), reinterpret_cast<const ::sockaddr*>(&peer.address), peer.length) == 0
            ? 0
            : ConnectFailure(use);
    if (result != 0) return result;
    const int refused = Detail::CheckConnectedPeer(*use.Slot(), use.Fd(), Detail::DisplayName(peer));
    if (refused == 0) return 0;
    // Not a byte may reach an endpoint of another user: it sees the end at once.
    ::shutdown(use.Fd(), SHUT_RDWR);
    return Fail(refused);
}

int EmulatedName(const SocketUse& use, sockaddr* name, int* namelen) {
    char record[20];
    {
        std::lock_guard<std::mutex> guard(use->lock);
        if (!use->bound) return Fail(WSAEINVAL);
        std::memcpy(record, use->local_address, sizeof record);
    }
    const int error = Detail::CopyRecordCut(record, Detail::RecordSize(use->kind.family), name, namelen);
    return error == 0 ? 0 : Fail(error);
}

// The record of an emulated peer from its Unix-domain name; a peer without
// a name of this namespace is reported as the family's zero address.
void EmulatedPeerRecord(Family family, const ::sockaddr_un& address, socklen_t length, char* record) {
    if (Detail::RecordOfName(family, address, length, record)) return;
    std::memset(record, 0, 20);
    const short record_family = static_cast<short>(family == Family::Ipx ? Num::AfIpx : Num::AfNetbios);
    std::memcpy(record, &record_family, sizeof record_family);
}

// The any address and port 0: what Linux names a socket that is not bound.
bool IsUnbound(const ::sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        const auto& in = reinterpret_cast<const ::sockaddr_in6&>(address);
        static const unsigned char kAny[16] = {};
        return in.sin6_port == 0 && std::memcmp(&in.sin6_addr, kAny, sizeof kAny) == 0;
    }
    const auto& in = reinterpret_cast<const ::sockaddr_in&>(address);
    return in.sin_port == 0 && in.sin_addr.s_addr == 0;
}

int ReportPeer(Family family, const ::sockaddr_storage& peer, socklen_t length, sockaddr* addr,
               int* addrlen) {
    if (!SocketKind{family}.IsEmulated())
        return Detail::InetFromLinux(reinterpret_cast<const ::sockaddr*>(&peer), addr, addrlen);
    char record[20];
    EmulatedPeerRecord(family, reinterpret_cast<const ::sockaddr_un&>(peer), length, record);
    return Detail::CopyRecordCut(record, Detail::RecordSize(family), addr, addrlen);
}

}  // namespace

SOCKET socket(int af, int type, int protocol) {
    if (!Detail::EnterCall(Call::Socket)) return INVALID_SOCKET;
    SocketKind kind;
    LinuxSocketArgs args;
    const int error = Classify(af, type, protocol, &kind, &args);
    if (error != 0) {
        Fail(error);
        return INVALID_SOCKET;
    }
    const int fd = ::socket(args.domain, args.type | SOCK_CLOEXEC, args.protocol);
    if (fd < 0) {
        FailFromErrno();
        return INVALID_SOCKET;
    }
    if (kind.family == Family::Inet6) ServeIpv6Only(fd);
    const SOCKET handle = Detail::SocketTable::Instance().Insert(fd, kind);
    if (handle == INVALID_SOCKET) {
        ::close(fd);
        Fail(WSAEMFILE);
    }
    return handle;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    if (!Detail::EnterCall(Call::Bind)) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    if (name == nullptr) return Fail(WSAEFAULT);
    if (use->kind.IsEmulated()) return BindEmulated(use, name, namelen);
    Detail::LinuxInetAddress address;
    const int error = Detail::InetToLinux(name, namelen, use->kind.family, &address);
    if (error != 0) return Fail(error);
    if (use->kind.IsStream()) AllowBindBesideOldConnections(use.Fd());
    if (::bind(use.Fd(), address.Get(), address.length) != 0) return FailFromErrno();
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (!Detail::EnterCall(Call::Listen)) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    if (use->kind.IsEmulated()) {
        // Linux would give an unbound Unix socket a name of its own; Windows refuses.
        std::lock_guard<std::mutex> guard(use->lock);
        if (!use->bound) return Fail(WSAEINVAL);
    }
    if (::listen(use.Fd(), backlog < 0 ? 0 : backlog) != 0) return FailFromErrno();
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    if (!Detail::EnterCall(Call::Accept)) return INVALID_SOCKET;
    SocketUse use(s);
    if (!use) {
        Fail(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    const Family family = use->kind.family;
    if (addr != nullptr && (addrlen == nullptr || *addrlen < 0 ||
                            (!use->kind.IsEmulated() && *addrlen < Detail::InetRecordSize(family)))) {
        Fail(WSAEFAULT);
        return INVALID_SOCKET;
    }
    ::sockaddr_storage peer{};
    socklen_t length;
    int fd;
    do {
        length = sizeof peer;
        fd = ::accept4(use.Fd(), reinterpret_cast<::sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED) && !use->IsClosing());
    if (fd < 0) {
        if (use->IsClosing())
            Fail(WSAEINTR);
        else if (errno == EAGAIN)
            Fail(WSAETIMEDOUT);
        else
            FailFromErrno();
        return INVALID_SOCKET;
    }
    if (use->kind.IsEmulated()) {
        const int refused = Detail::CheckAcceptedPeer(*use.Slot(), fd);
        if (refused != 0) {
            ::close(fd);
            Fail(refused);
            return INVALID_SOCKET;
        }
    }
    // A connection is this process's alone, whoever shares the listener.
    SocketKind connection_kind = use->kind;
    connection_kind.shared = false;
    const SOCKET handle = Detail::SocketTable::Instance().Insert(fd, connection_kind);
    if (handle == INVALID_SOCKET) {
        ::close(fd);
        Fail(WSAEMFILE);
        return INVALID_SOCKET;
    }
    if (use->kind.IsEmulated()) {
        SocketUse accepted(handle);
        std::lock_guard<std::mutex> listener_guard(use->lock);
        std::lock_guard<std::mutex> guard(accepted->lock);
        std::memcpy(accepted->local_address, use->local_address, sizeof accepted->local_address);
        accepted->bound = true;
    }
    if (addr != nullptr) ReportPeer(family, peer, length, addr, addrlen);
    return handle;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    if (!Detail::EnterCall(Call::Connect)) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    if (name == nullptr) return Fail(WSAEFAULT);
    if (use->kind.IsEmulated()) return ConnectEmulated(use, name, namelen);
    Detail::LinuxInetAddress address;
    const int error = Detail::InetToLinux(name, namelen, use->kind.family, &address);
    if (error != 0) return Fail(error);
    // Linux lets a socket whose connect failed (refused, timed out) connect
    // again, as the client's retries on one socket need.
    if (::connect(use.Fd(), address.Get(), address.length) == 0) return 0;
    return ConnectFailure(use);
}

int shutdown(SOCKET s, int how) {
    if (!Detail::CheckStarted()) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    int linux_how;
    switch (how) {
        case Num::SdReceive:
            linux_how = SHUT_RD;
            break;
        case Num::SdSend:
            linux_how = SHUT_WR;
            break;
        case Num::SdBoth:
            linux_how = SHUT_RDWR;
            break;
        default:
            return Fail(WSAEINVAL);
    }
    if (::shutdown(use.Fd(), linux_how) != 0) return FailFromErrno();
    if (how != Num::SdSend) use->recv_shut.store(true, std::memory_order_relaxed);
    if (how != Num::SdReceive) use->send_shut.store(true, std::memory_order_relaxed);
    return 0;
}

SOCKET AdoptListeningSocket(int iDescriptor) {
    if (!Detail::CheckStarted()) return INVALID_SOCKET;
    int value = 0;
    socklen_t length = sizeof value;
    if (iDescriptor < 0 || ::getsockopt(iDescriptor, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0) {
        Fail(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    if (value != AF_INET && value != AF_INET6) {
        Fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    const Family family = value == AF_INET6 ? Family::Inet6 : Family::Inet;
    length = sizeof value;
    if (::getsockopt(iDescriptor, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) {
        Fail(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    length = sizeof value;
    if (::getsockopt(iDescriptor, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value == 0) {
        Fail(WSAEINVAL);
        return INVALID_SOCKET;
    }
    const int fd = ::fcntl(iDescriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        FailFromErrno();
        return INVALID_SOCKET;
    }
    SocketKind kind;
    kind.family = family;
    kind.type = Num::SockStream;
    kind.protocol = 0;
    kind.shared = true;
    const SOCKET handle = Detail::SocketTable::Instance().Insert(fd, kind);
    if (handle == INVALID_SOCKET) {
        ::close(fd);
        Fail(WSAEMFILE);
    }
    return handle;
}

int closesocket(SOCKET s) {
    if (!Detail::CheckStarted()) return SOCKET_ERROR;
    if (!Detail::SocketTable::Instance().Close(s)) return Fail(WSAENOTSOCK);
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    if (!Detail::CheckStarted()) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    if (use->kind.IsEmulated()) return EmulatedName(use, name, namelen);
    ::sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(use.Fd(), reinterpret_cast<::sockaddr*>(&address), &length) != 0)
        return FailFromErrno();
    // Windows refuses to name a socket that is not bound.
    if (IsUnbound(address)) return Fail(WSAEINVAL);
    const int error = Detail::InetFromLinux(reinterpret_cast<const ::sockaddr*>(&address), name, namelen);
    return error == 0 ? 0 : Fail(error);
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    if (!Detail::CheckStarted()) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    ::sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(use.Fd(), reinterpret_cast<::sockaddr*>(&peer), &length) != 0) return FailFromErrno();
    const int error = ReportPeer(use->kind.family, peer, length, name, namelen);
    return error == 0 ? 0 : Fail(error);
}

long Testing::OpenSocketCount() { return Detail::SocketTable::Instance().OpenCount(); }

int Testing::DescriptorOf(SOCKET s) {
    SocketUse use(s);
    return use ? use.Fd() : -1;
}

}  // namespace WinSock
