// Benchmark support: one TCP connection over loopback, made through the sockets layer.
#pragma once

#include "WinSock.h"

namespace r7bench {

// Both ends of the connection and the address each was reached at.
struct LoopbackTcp {
    SOCKET connecting = INVALID_SOCKET;
    SOCKET accepted = INVALID_SOCKET;
    // The listening address the connecting end reached.
    sockaddr_in listener_address{};
    // The connecting end's address, as accept gave it.
    sockaddr_in connecting_address{};
};

// Listens on 127.0.0.1 port 0, connects and accepts; the sockets layer must
// be started. False (and nothing left open) when any step fails.
bool MakeLoopbackTcp(LoopbackTcp& oLink);

}  // namespace r7bench
