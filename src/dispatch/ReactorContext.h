// Internal: what a network thread's loop needs of the server that runs it.
#pragma once

#include <atomic>
#include <memory>

#include "MemoryBudget.h"
#include "ServerFigures.h"
#include "ServerLimits.h"
#include "TlsContext.h"
#include "WinSock.h"

class AccessPolicy;
class Acceptor;
class ThreadGrowth;
class ZELNetCloseObserver;
class ZELNetDispatcher;

// Given to each network task when the server creates it; everything in it
// outlives the task's loop, unless the server abandons the task (see
// NetworkTask::abandonServer), after which the loop touches none of it.
struct ReactorContext {
    // The server's endpoint for this run: listening (stream protocols) or
    // the datagram socket itself.
    SOCKET listening = INVALID_SOCKET;
    ZELNetDispatcher* dispatcher = nullptr;
    // Null for a datagram endpoint, which one thread serves alone.
    Acceptor* acceptor = nullptr;
    // The server is started; false once stop has begun.
    const std::atomic<bool>* started = nullptr;
    // Who may connect, and how many, during this run; null when no access
    // setting restricts anything.
    std::shared_ptr<AccessPolicy> access;
    // Peers have IP addresses (TCP and UDP, not the emulated families).
    bool inet_peers = false;
    // Null: plain. Else every accepted connection speaks TLS from it.
    std::shared_ptr<TlsContext> tls;
    // What the host allows its peers, fixed for the run.
    ServerLimits limits;
    // What all connections of the run buffer within.
    std::shared_ptr<MemoryBudget> budget;
    // How the stream pool grows and shrinks; null for a datagram endpoint.
    std::shared_ptr<ThreadGrowth> growth;
    // The server's request durations and TLS handshakes, kept across runs.
    std::shared_ptr<ServerFigures> figures;
    // Told of each close a stream thread makes by itself; null: none.
    ZELNetCloseObserver* close_observer = nullptr;
    // The most connections one stream thread watches.
    int connections_per_thread = 64;
};
