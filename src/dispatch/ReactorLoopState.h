// Internal: what one run of a stream server's network loop keeps between passes.
#pragma once

#include <cstdint>

#include "Acceptor.h"
#include "CountedThreadInfo.h"
#include "ThreadGrowth.h"
#include "WinSock.h"

struct ReactorLoopState {
    // Room for iMost connections, the listening socket and the bell.
    explicit ReactorLoopState(int iMost)
        : watched(static_cast<WinSock::u_int>(iMost) + 2),
          working(static_cast<WinSock::u_int>(iMost) + 2),
          writable(static_cast<WinSock::u_int>(iMost)) {}
    CountedThreadInfo info;
    WinSock::SocketSet watched;
    // A pass's copy of watched for select, and the sockets with queued replies.
    WinSock::SocketSet working;
    WinSock::SocketSet writable;
    int connection_count = 0;
    int pass_counter = 0;
    WinSock::timeval timeout{3, 10};
    Acceptor::Seat seat;
    ThreadGrowth::Member growth;
    // Steady milliseconds of the next look for late messages and quiet
    // connections, when the host set a deadline or idle seconds.
    int64_t next_overdue_check_ms = 0;
    // Connections whose PROXY header is still being read.
    int headers_pending = 0;
};
