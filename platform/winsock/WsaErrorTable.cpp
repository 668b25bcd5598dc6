#include "WsaErrorTable.h"

#include <cerrno>
#include <cstdio>

#include "WinSockApi.h"
#include "WinSockTesting.h"

namespace WinSock {

namespace {

thread_local int last_error = 0;

struct ErrnoPair {
    int linux_errno;
    int wsa_error;
};

// EAGAIN is the would-block code here; the blocking calls turn it into
// WSAETIMEDOUT themselves, since on a socket that the caller sees as blocking
// it only ever means that SO_RCVTIMEO or SO_SNDTIMEO expired. EPIPE is a
// reset peer unless the caller shut the socket down itself (the send path
// tells the two apart).
constexpr ErrnoPair kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENODEV, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

}  // namespace

int WSAGetLastError() { return last_error; }

void WSASetLastError(int error) { last_error = error; }

const char* WsaErrorName(int error) {
    switch (error) {
#define R7_WSA_ERROR_NAME(name, value) \
    case name:                         \
        return #name;
        R7_WSA_ERRORS(R7_WSA_ERROR_NAME)
#undef R7_WSA_ERROR_NAME
        case 0:
            return "no error";
        default:
            break;
    }
    thread_local char unknown[32];
    std::snprintf(unknown, sizeof unknown, "WSA error %d", error);
    return unknown;
}

namespace Detail {

int WsaErrorFromErrno(int linux_errno) {
    for (const ErrnoPair& pair : kErrnoTable)
        if (pair.linux_errno == linux_errno) return pair.wsa_error;
    return WSAEINVAL;
}

int Fail(int wsa_error) {
    last_error = wsa_error;
    return SOCKET_ERROR;
}

int FailFromErrno() { return Fail(WsaErrorFromErrno(errno)); }

}  // namespace Detail

int Testing::WsaErrorFromErrno(int linux_errno) { return Detail::WsaErrorFromErrno(linux_errno); }

}  // namespace WinSock
