#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "WinSock.h"
#include "WinSockTesting.h"

namespace {

using namespace WinSock;

// Catches a code without a name, or a name that does not match its code, in logs and tools.
TEST(WsaError, EveryCodeHasItsName) {
    struct Case {
        int code;
        const char* name;
    };
    const Case cases[] = {
        {WSAEINTR, "WSAEINTR"},
        {WSAEBADF, "WSAEBADF"},
        {WSAEACCES, "WSAEACCES"},
        {WSAEFAULT, "WSAEFAULT"},
        {WSAEINVAL, "WSAEINVAL"},
        {WSAEMFILE, "WSAEMFILE"},
        {WSAEWOULDBLOCK, "WSAEWOULDBLOCK"},
        {WSAEINPROGRESS, "WSAEINPROGRESS"},
        {WSAEALREADY, "WSAEALREADY"},
        {WSAENOTSOCK, "WSAENOTSOCK"},
        {WSAEDESTADDRREQ, "WSAEDESTADDRREQ"},
        {WSAEMSGSIZE, "WSAEMSGSIZE"},
        {WSAEPROTOTYPE, "WSAEPROTOTYPE"},
        {WSAENOPROTOOPT, "WSAENOPROTOOPT"},
        {WSAEPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
        {WSAESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
        {WSAEOPNOTSUPP, "WSAEOPNOTSUPP"},
        {WSAEPFNOSUPPORT, "WSAEPFNOSUPPORT"},
        {WSAEAFNOSUPPORT, "WSAEAFNOSUPPORT"},
        {WSAEADDRINUSE, "WSAEADDRINUSE"},
        {WSAEADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
        {WSAENETDOWN, "WSAENETDOWN"},
        {WSAENETUNREACH, "WSAENETUNREACH"},
        {WSAENETRESET, "WSAENETRESET"},
        {WSAECONNABORTED, "WSAECONNABORTED"},
        {WSAECONNRESET, "WSAECONNRESET"},
        {WSAENOBUFS, "WSAENOBUFS"},
        {WSAEISCONN, "WSAEISCONN"},
        {WSAENOTCONN, "WSAENOTCONN"},
        {WSAESHUTDOWN, "WSAESHUTDOWN"},
        {WSAETOOMANYREFS, "WSAETOOMANYREFS"},
        {WSAETIMEDOUT, "WSAETIMEDOUT"},
        {WSAECONNREFUSED, "WSAECONNREFUSED"},
        {WSAELOOP, "WSAELOOP"},
        {WSAENAMETOOLONG, "WSAENAMETOOLONG"},
        {WSAEHOSTDOWN, "WSAEHOSTDOWN"},
        {WSAEHOSTUNREACH, "WSAEHOSTUNREACH"},
        {WSAENOTEMPTY, "WSAENOTEMPTY"},
        {WSAEPROCLIM, "WSAEPROCLIM"},
        {WSAEUSERS, "WSAEUSERS"},
        {WSAEDQUOT, "WSAEDQUOT"},
        {WSAESTALE, "WSAESTALE"},
        {WSAEREMOTE, "WSAEREMOTE"},
        {WSASYSNOTREADY, "WSASYSNOTREADY"},
        {WSAVERNOTSUPPORTED, "WSAVERNOTSUPPORTED"},
        {WSANOTINITIALISED, "WSANOTINITIALISED"},
        {WSAEDISCON, "WSAEDISCON"},
        {WSAHOST_NOT_FOUND, "WSAHOST_NOT_FOUND"},
        {WSATRY_AGAIN, "WSATRY_AGAIN"},
        {WSANO_RECOVERY, "WSANO_RECOVERY"},
        {WSANO_DATA, "WSANO_DATA"},
    };
    for (const Case& c : cases) EXPECT_STREQ(WsaErrorName(c.code), c.name);
    EXPECT_STREQ(WsaErrorName(12345), "WSA error 12345");
}

// Catches errno values that leak through untranslated (Linux numbers are small, Windows' above 10000).
TEST(WsaError, ErrnoTranslatesToTheWindowsCode) {
    struct Case {
        int linux_errno;
        int expected;
    };
    const Case cases[] = {
        {EINTR, WSAEINTR},
        {EACCES, WSAEACCES},
        {EFAULT, WSAEFAULT},
        {EINVAL, WSAEINVAL},
        {EMFILE, WSAEMFILE},
        {ENFILE, WSAEMFILE},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},
        {EALREADY, WSAEALREADY},
        {ENOTSOCK, WSAENOTSOCK},
        {EBADF, WSAENOTSOCK},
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
    for (const Case& c : cases)
        EXPECT_EQ(Testing::WsaErrorFromErrno(c.linux_errno), c.expected) << "errno " << c.linux_errno;
    // Whatever the errno, the answer is a Windows code with a name.
    for (int e = 1; e < 134; ++e) {
        const int code = Testing::WsaErrorFromErrno(e);
        EXPECT_GE(code, 10000) << "errno " << e;
        EXPECT_EQ(std::string(WsaErrorName(code)).rfind("WSA", 0), 0u) << "errno " << e;
        EXPECT_EQ(std::string(WsaErrorName(code)).find("error"), std::string::npos) << "errno " << e;
    }
}

}  // namespace
