// Sending and receiving: stream and datagram paths.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "CallGate.h"
#include "InetAddress.h"
#include "SocketTable.h"
#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {

using Detail::Fail;
using Detail::SocketUse;
using Testing::Call;

namespace {

constexpr int kDontRoute = 0x4;

// 0 and the Linux flags, or WSAEOPNOTSUPP for a flag Windows Sockets 1.1 lacks.
int LinuxFlags(int flags, int* linux_flags) {
    if ((flags & ~(Num::MsgOob | Num::MsgPeek | kDontRoute)) != 0) return WSAEOPNOTSUPP;
    *linux_flags = ((flags & Num::MsgOob) != 0 ? MSG_OOB : 0) | ((flags & Num::MsgPeek) != 0 ? MSG_PEEK : 0) |
                   ((flags & kDontRoute) != 0 ? MSG_DONTROUTE : 0);
    return 0;
}

int CheckBuffer(const char* buf, int len) {
    if (len < 0) return WSAEINVAL;
    if (buf == nullptr && len > 0) return WSAEFAULT;
    return 0;
}

enum class Direction { Send, Receive };

// What every transfer checks before the system call: an open handle, a
// usable buffer, known flags and a direction not shut down. 0 or the error.
int CheckTransfer(const SocketUse& use, const char* buf, int len, int flags, Direction direction,
                  int* linux_flags) {
    if (!use) return WSAENOTSOCK;
    int error = CheckBuffer(buf, len);
    if (error == 0) error = LinuxFlags(flags, linux_flags);
    if (error != 0) return error;
    const std::atomic<bool>& shut = direction == Direction::Send ? use->send_shut : use->recv_shut;
    return shut.load(std::memory_order_relaxed) ? WSAESHUTDOWN : 0;
}

// errno of a failed send, as Windows reports it. The socket is blocking
// from the caller's view, so EAGAIN can only be SO_SNDTIMEO expiring; a
// peer that has gone shows as EPIPE (no SIGPIPE: MSG_NOSIGNAL).
int SendFailure(const SocketUse& use) {
    if (use->IsClosing()) return Fail(WSAEINTR);
    if (errno == EAGAIN) return Fail(WSAETIMEDOUT);
    if (errno == EPIPE)
        return Fail(use->send_shut.load(std::memory_order_relaxed) ? WSAESHUTDOWN : WSAECONNRESET);
    return Detail::FailFromErrno();
}

int ReceiveFailure(const SocketUse& use) {
    if (use->IsClosing()) return Fail(WSAEINTR);
    if (errno == EAGAIN) return Fail(WSAETIMEDOUT);
    // A datagram socket learns of an ICMP port-unreachable this way; Windows
    // reports it as a reset.
    if (errno == ECONNREFUSED && !use->kind.IsStream()) return Fail(WSAECONNRESET);
    return Detail::FailFromErrno();
}

int SendOn(const SocketUse& use, const char* buf, int len, int linux_flags,
           const Detail::LinuxInetAddress* to) {
    ssize_t sent;
    do {
        sent = to == nullptr ? ::send(use.Fd(), buf, static_cast<size_t>(len), linux_flags | MSG_NOSIGNAL)
                             : ::sendto(use.Fd(), buf, static_cast<size_t>(len), linux_flags | MSG_NOSIGNAL,
                                        to->Get(), to->length);
    } while (sent < 0 && errno == EINTR && !use->IsClosing());
    if (sent < 0) return SendFailure(use);
    return static_cast<int>(sent);
}

int ReceiveStream(const SocketUse& use, char* buf, int len, int linux_flags) {
    ssize_t received;
    do {
        received = ::recv(use.Fd(), buf, static_cast<size_t>(len), linux_flags);
    } while (received < 0 && errno == EINTR && !use->IsClosing());
    if (received < 0) return ReceiveFailure(use);
    // The end of stream that closesocket's shutdown causes is no end of stream.
    if (received == 0 && len > 0 && use->IsClosing()) return Fail(WSAEINTR);
    return static_cast<int>(received);
}

// Linux cuts a long datagram silently; MSG_TRUNC makes it tell the real
// size, so that a short buffer fails with WSAEMSGSIZE as on Windows (the
// datagram is gone either way, the buffer holds its start).
int ReceiveDatagram(const SocketUse& use, char* buf, int len, int linux_flags, sockaddr* from, int* fromlen) {
    ::sockaddr_storage sender{};
    socklen_t length;
    ssize_t received;
    do {
        length = sizeof sender;
        received = ::recvfrom(use.Fd(), buf, static_cast<size_t>(len), linux_flags | MSG_TRUNC,
                              reinterpret_cast<::sockaddr*>(&sender), &length);
    } while (received < 0 && errno == EINTR && !use->IsClosing());
    if (received < 0) return ReceiveFailure(use);
    if (from != nullptr) Detail::InetFromLinux(reinterpret_cast<const ::sockaddr*>(&sender), from, fromlen);
    if (received > len) return Fail(WSAEMSGSIZE);
    return static_cast<int>(received);
}

// What a call that must not wait reports: the socket has nothing (or no
// room) now, or the failure the blocking call would report.
int WouldBlockOr(int iFailure) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? Fail(WSAEWOULDBLOCK) : iFailure;
}

}  // namespace

int ReceiveAvailable(SOCKET s, char* buf, int len) {
    if (!Detail::EnterCall(Call::Recv)) return SOCKET_ERROR;
    SocketUse use(s);
    int linux_flags = 0;
    const int error = CheckTransfer(use, buf, len, 0, Direction::Receive, &linux_flags);
    if (error != 0) return Fail(error);
    if (!use->kind.IsStream()) return Fail(WSAEOPNOTSUPP);
    ssize_t received;
    do {
        received = ::recv(use.Fd(), buf, static_cast<size_t>(len), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR && !use->IsClosing());
    if (received < 0) return use->IsClosing() ? Fail(WSAEINTR) : WouldBlockOr(Detail::FailFromErrno());
    if (received == 0 && len > 0 && use->IsClosing()) return Fail(WSAEINTR);
    return static_cast<int>(received);
}

int SendAvailable(SOCKET s, const char* buf, int len) {
    if (!Detail::EnterCall(Call::Send)) return SOCKET_ERROR;
    SocketUse use(s);
    int linux_flags = 0;
    const int error = CheckTransfer(use, buf, len, 0, Direction::Send, &linux_flags);
    if (error != 0) return Fail(error);
    ssize_t sent;
    do {
        sent = ::send(use.Fd(), buf, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR && !use->IsClosing());
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Fail(WSAEWOULDBLOCK) : SendFailure(use);
    return static_cast<int>(sent);
}

int ReceiveDatagrams(SOCKET s, DatagramSlot* slots, int count) {
    if (!Detail::EnterCall(Call::RecvFrom)) return SOCKET_ERROR;
    SocketUse use(s);
    if (!use) return Fail(WSAENOTSOCK);
    if (slots == nullptr || count <= 0) return Fail(WSAEINVAL);
    if (use->kind.IsStream()) return Fail(WSAEOPNOTSUPP);
    constexpr int kMost = 64;
    const int wanted = std::min(count, kMost);
    ::mmsghdr headers[kMost] = {};
    ::iovec vectors[kMost];
    ::sockaddr_storage senders[kMost] = {};
    for (int i = 0; i < wanted; ++i) {
        if (CheckBuffer(slots[i].buffer, slots[i].capacity) != 0) return Fail(WSAEFAULT);
        vectors[i].iov_base = slots[i].buffer;
        vectors[i].iov_len = static_cast<size_t>(slots[i].capacity);
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_name = &senders[i];
        headers[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    int received;
    do {
        received = ::recvmmsg(use.Fd(), headers, static_cast<unsigned int>(wanted), MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR && !use->IsClosing());
    if (received < 0) return use->IsClosing() ? Fail(WSAEINTR) : WouldBlockOr(ReceiveFailure(use));
    for (int i = 0; i < received; ++i) {
        int from_length = static_cast<int>(sizeof slots[i].from);
        Detail::InetFromLinux(reinterpret_cast<const ::sockaddr*>(&senders[i]),
                              reinterpret_cast<sockaddr*>(&slots[i].from), &from_length);
        // A datagram longer than its buffer arrives cut; say so, as recvfrom does.
        slots[i].truncated = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slots[i].length = static_cast<int>(headers[i].msg_len);
    }
    return received;
}

int send(SOCKET s, const char* buf, int len, int flags) {
    if (!Detail::EnterCall(Call::Send)) return SOCKET_ERROR;
    SocketUse use(s);
    int linux_flags = 0;
    int error = CheckTransfer(use, buf, len, flags, Direction::Send, &linux_flags);
    if (error != 0) return Fail(error);
    return SendOn(use, buf, len, linux_flags, nullptr);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    if (!Detail::EnterCall(Call::SendTo)) return SOCKET_ERROR;
    SocketUse use(s);
    int linux_flags = 0;
    int error = CheckTransfer(use, buf, len, flags, Direction::Send, &linux_flags);
    if (error != 0) return Fail(error);
    // A stream socket ignores the address, as on Windows.
    if (use->kind.IsStream() || to == nullptr) return SendOn(use, buf, len, linux_flags, nullptr);
    Detail::LinuxInetAddress address;
    error = Detail::InetToLinux(to, tolen, use->kind.family, &address);
    if (error != 0) return Fail(error);
    return SendOn(use, buf, len, linux_flags, &address);
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (!Detail::EnterCall(Call::Recv)) return SOCKET_ERROR;
    SocketUse use(s);
    int linux_flags = 0;
    int error = CheckTransfer(use, buf, len, flags, Direction::Receive, &linux_flags);
    if (error != 0) return Fail(error);
    if (!use->kind.IsStream()) return ReceiveDatagram(use, buf, len, linux_flags, nullptr, nullptr);
    return ReceiveStream(use, buf, len, linux_flags);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    if (!Detail::EnterCall(Call::RecvFrom)) return SOCKET_ERROR;
    SocketUse use(s);
    int linux_flags = 0;
    int error = CheckTransfer(use, buf, len, flags, Direction::Receive, &linux_flags);
    if (error != 0) return Fail(error);
    // A stream socket ignores the address buffer, as on Windows.
    if (use->kind.IsStream()) return ReceiveStream(use, buf, len, linux_flags);
    if (from != nullptr && (fromlen == nullptr || *fromlen < Detail::InetRecordSize(use->kind.family)))
        return Fail(WSAEFAULT);
    return ReceiveDatagram(use, buf, len, linux_flags, from, fromlen);
}

}  // namespace WinSock
