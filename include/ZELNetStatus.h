// Public: the status codes every operation of the library returns (0 is success).
#pragma once

#include <cstdint>

#include "R7NetExport.h"

// Compared with the int results of the library: write `status == E_ZEL_...`.
constexpr int E_ZEL_WRITE_FAILED = static_cast<int>(0x800436F7u);
constexpr int E_ZEL_READ_FAILED = static_cast<int>(0x800436F8u);
constexpr int E_ZEL_CONNECTION_CLOSED = static_cast<int>(0x800436F9u);
constexpr int E_ZEL_BIND_FAILED = static_cast<int>(0x800436FBu);
constexpr int E_ZEL_SOCKET_FAILED = static_cast<int>(0x800436FCu);
constexpr int E_ZEL_PORT_IN_USE = static_cast<int>(0x800436FDu);
constexpr int E_ZEL_LISTEN_FAILED = static_cast<int>(0x800436FEu);
constexpr int E_ZEL_NOT_STARTED = static_cast<int>(0x800436FFu);
constexpr int E_ZEL_ADD_THREAD_FAILED = static_cast<int>(0x80043700u);
constexpr int E_ZEL_RECEIVE_FAILED = static_cast<int>(0x80043701u);
constexpr int E_ZEL_MULTICAST_FAILED = static_cast<int>(0x80043704u);
constexpr int E_ZEL_CONNECT_FAILED = static_cast<int>(0x80043705u);
constexpr int E_ZEL_BAD_ADDRESS = static_cast<int>(0x80043706u);
constexpr int E_ZEL_STOP_TIMEOUT = static_cast<int>(0x8004309Eu);
constexpr int ZEL_UNKNOWN_EXCEPTION_CAUGHT = static_cast<int>(0x80043045u);
constexpr int E_ZEL_TIMEOUT = static_cast<int>(0x80043A9Fu);
constexpr int E_ZEL_SERVER_UNREACHABLE = static_cast<int>(0x8004428Fu);
#ifndef E_FAIL
constexpr int E_FAIL = static_cast<int>(0x80004005u);
#endif
#ifndef E_POINTER
constexpr int E_POINTER = static_cast<int>(0x80004003u);
#endif

// The name of a status ("E_ZEL_CONNECT_FAILED", "S_OK" for 0), or null for
// a value the library does not return.
R7NET_API const char* ZELNetStatusName(int status);
