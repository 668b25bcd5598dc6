// Public: the status codes every operation of the library returns (0 is success).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "R7NetExport.h"

// The library's own statuses, each with its value, in one list: the
// constants below and ZELNetStatusName are both made from it, so no status
// exists without its name.
#define R7NET_STATUS_LIST(X)                     \
    X(E_ZEL_WRITE_FAILED, 0x800436F7u)           \
    X(E_ZEL_READ_FAILED, 0x800436F8u)            \
    X(E_ZEL_CONNECTION_CLOSED, 0x800436F9u)      \
    X(E_ZEL_BIND_FAILED, 0x800436FBu)            \
    X(E_ZEL_SOCKET_FAILED, 0x800436FCu)          \
    X(E_ZEL_PORT_IN_USE, 0x800436FDu)            \
    X(E_ZEL_LISTEN_FAILED, 0x800436FEu)          \
    X(E_ZEL_NOT_STARTED, 0x800436FFu)            \
    X(E_ZEL_ADD_THREAD_FAILED, 0x80043700u)      \
    X(E_ZEL_RECEIVE_FAILED, 0x80043701u)         \
    X(E_ZEL_MULTICAST_FAILED, 0x80043704u)       \
    X(E_ZEL_CONNECT_FAILED, 0x80043705u)         \
    X(E_ZEL_BAD_ADDRESS, 0x80043706u)            \
    X(E_ZEL_STOP_TIMEOUT, 0x8004309Eu)           \
    X(ZEL_UNKNOWN_EXCEPTION_CAUGHT, 0x80043045u) \
    X(E_ZEL_TIMEOUT, 0x80043A9Fu)                \
    X(E_ZEL_SERVER_UNREACHABLE, 0x8004428Fu)     \
    X(E_ZEL_TLS_HANDSHAKE_FAILED, 0x80043720u)   \
    X(E_ZEL_TLS_UNAVAILABLE, 0x80043721u)        \
    X(E_ZEL_TLS_BAD_SETTINGS, 0x80043722u)       \
    X(E_ZEL_BAD_SETTINGS, 0x80043723u)

// Compared with the int results of the library: write `status == E_ZEL_...`.
#define R7NET_STATUS_CONSTANT(name, value) constexpr int name = static_cast<int>(value);
R7NET_STATUS_LIST(R7NET_STATUS_CONSTANT)
#undef R7NET_STATUS_CONSTANT

// The two generic statuses the library also returns; a host that has them
// from elsewhere keeps its own definitions.
#ifndef E_FAIL
constexpr int E_FAIL = static_cast<int>(0x80004005u);
#endif
#ifndef E_POINTER
constexpr int E_POINTER = static_cast<int>(0x80004003u);
#endif

// The name of a status ("E_ZEL_CONNECT_FAILED", "S_OK" for 0), or null for
// a value the library does not return. Safe to call from any thread; the
// text is static.
R7NET_API const char* ZELNetStatusName(int status);

// ZELNetStatusName for a host that prints a status: the name, or for a value
// the library does not return its hexadecimal form ("0x80043799"). Never
// empty; inline, so it adds nothing to the library's exports.
inline std::string ZELNetStatusText(int status) {
    if (const char* name = ZELNetStatusName(status)) return name;
    char text[sizeof "0x12345678"];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned int>(status));
    return text;
}
