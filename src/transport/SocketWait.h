// Internal: a wait on one socket, for the calls that wait on their peer outside a pass's select.
#pragma once

#include <cstdint>

#include "WinSock.h"

// select on iSocket alone, for reading or (iWrite) for writing, at most
// iLimitMs milliseconds (negative: for as long as it takes): 1 when it is
// ready, 0 at the limit, SOCKET_ERROR when the select failed.
int WaitOnSocket(SOCKET iSocket, bool iWrite, int64_t iLimitMs);
