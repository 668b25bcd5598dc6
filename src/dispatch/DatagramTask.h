// Internal: the task the one network thread of a datagram server runs: select, dispatch.
#pragma once

#include <atomic>

#include "CountedThreadInfo.h"
#include "CriticalSection.h"
#include "NetworkTask.h"
#include "ReactorContext.h"
#include "StrongPtr.h"
#include "ZELNetConnection.h"

// A datagram endpoint has no connections to accept: one connection object
// wraps the server's own socket, made when the first datagram arrives, and
// the host's Dispatch is called with it for every datagram: the datagrams
// the socket holds are received in one batch per wake-up and dispatched one
// by one, each answered to its own sender. Its records show
// the same states as a stream thread that holds the accept token.
class DatagramTask : public NetworkTask {
public:
    // iProtocol: the server's protocol type, which its channel reports.
    DatagramTask(const ReactorContext& iContext, short iProtocol);
    ~DatagramTask() override;
    DatagramTask(const DatagramTask&) = delete;
    DatagramTask& operator=(const DatagramTask&) = delete;

    // Ends when the task is cancelled. Returns 0.
    int Run() override;
    // Closes the connection around the server's socket, if one was made;
    // the stop that calls it has already closed the socket.
    void closeAllConnections() override;
    // A datagram Dispatch never waits on a peer: nothing to free.
    void interruptDispatch() override {}
    void abandonServer() override { abandoned = true; }

private:
    struct LoopState {
        CountedThreadInfo info;
        WinSock::timeval timeout{3, 10};
        int connection_count = 0;
    };

    bool runPass(LoopState& ioState);
    bool isCanceled();
    void handleSelectFailure();
    // Receives a batch of datagrams and dispatches each.
    void dispatchDatagram(LoopState& ioState);
    void dispatchCounted(LoopState& ioState, ZELNetConnection& ioDatagram);
    // Datagrams of the last batch are still to be dispatched.
    bool holdsBatch();
    // Takes a datagram from outside AllowedPeers off the socket before the
    // host sees it; whether it did.
    bool dropsDatagramFromElsewhere();
    // The connection around the server's socket, made the first time.
    KorBase::StrongPtr<ZELNetConnection> datagramConnection(LoopState& ioState);

    const ReactorContext context;
    const short protocol;
    std::atomic<bool> abandoned;
    // Guards `connection`: the loop makes it, the stopping thread drops it.
    KorSynch::CriticalSectionPtr connection_lock;
    KorBase::StrongPtr<ZELNetConnection> connection R7NET_GUARDED_BY(*connection_lock);
};
