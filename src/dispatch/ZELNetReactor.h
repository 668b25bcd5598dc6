// Internal: the task one network thread of a stream server runs: select, accept, dispatch.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Acceptor.h"
#include "AccessPolicy.h"
#include "CountedThreadInfo.h"
#include "CriticalSection.h"
#include "LoopThread.h"
#include "NetworkTask.h"
#include "PeerAdmission.h"
#include "ReactorContext.h"
#include "ReactorLoopState.h"
#include "ReactorPass.h"
#include "ServerConnection.h"
#include "StrongPtr.h"
#include "ThreadGrowth.h"
#include "WinSock.h"

// Keeps the connections it accepted for their whole life (at most the
// server's connections per thread, 64 unless the host raised it) and runs
// the steps of a pass both ways of dispatch share: the accept turn, the
// idle scans, the select, the closes and their counting. What differs is
// its pass's (ReactorPass): whole messages before dispatch (BufferedPass)
// unless the host asked for dispatch on readable (ReadablePass). Only its
// own network thread runs the loop and, while the loop runs, the two
// clean-ups that take a watched set (checked: another thread aborts).
// closeAllConnections runs at the loop's end on the loop's own thread, and
// on the thread that stops the server once the loop has ended.
class ZELNetReactor : public NetworkTask {
public:
    // iContext.acceptor must be given.
    explicit ZELNetReactor(const ReactorContext& iContext);
    ~ZELNetReactor() override;
    ZELNetReactor(const ZELNetReactor&) = delete;
    ZELNetReactor& operator=(const ZELNetReactor&) = delete;

    // The dispatch loop; ends when the task is cancelled, or when a thread
    // without connections cannot have the accept token. Returns 0.
    int Run() override;

    // Connections closed by their users (iKeepOpen) or all of the working
    // set's connections are taken out; returns how many left the list.
    int handleSelectError(bool iKeepOpen, const WinSock::SocketSet& iWorking, WinSock::SocketSet& ioWatched);
    // Closes the connections quiet for their idle time-out; returns how many.
    int closeIdleConnections(WinSock::SocketSet& ioWatched);
    void closeAllConnections() override;

    // Wraps an accepted stream socket in a TCP connection (whatever the
    // server's protocol), with the server's connection settings read once
    // for it, and watches it; false (and the socket closed) when it cannot
    // be wrapped. What iAdmission holds (its place under the connection
    // limits) stays until the connection leaves the list.
    bool adoptConnection(SOCKET iSocket, const sockaddr* iAddress, WinSock::SocketSet& ioWatched,
                         Admission iAdmission = Admission());
    int connectionCount();

    // Shuts down the socket of the connection inside Dispatch right now, if
    // its peer has moved no byte of a receive or send for a whole time-out,
    // so that the read or write it holds up fails at once (the connection
    // is then closed).
    void interruptDispatch() override;
    void abandonServer() override;

private:
    friend class BufferedPass;
    friend class ReadablePass;
    using LoopState = ReactorLoopState;
    using ConnectionList = std::list<KorBase::StrongPtr<ServerConnection>>;
    // What a walk over the connections does with one of them: leave it
    // alone, keep it (its socket stays watched), or take it out.
    enum class Sweep { Skip, Keep, Remove };
    // Whole messages before dispatch, unless the host asked for dispatch on readable.
    bool buffersInput() const { return !context.limits.dispatch_on_readable && context.budget != nullptr; }
    // The loop's mode, chosen once when it starts.
    std::unique_ptr<ReactorPass> makePass();
    bool runPass(LoopState& ioState, ReactorPass& ioPass);
    // The pass's select on the state's sets, or none (SOCKET_ERROR with
    // *oError when it failed).
    int selectFor(LoopState& ioState, const ReactorPass::Select& iSelect, int* oError);
    // Every 21st pass.
    void closeIdleNowAndThen(LoopState& ioState);
    // Whether this thread listens during the pass (it then holds the token).
    bool takeTurn(LoopState& ioState, Acceptor::Turn& ioTurn, WinSock::SocketSet& ioWorking);
    // A thread without connections for the pool's idle time, while the pool
    // has more threads than it started with, ends its loop (holding the
    // token, which it then passes on).
    bool retiresIdle(LoopState& ioState);
    bool isCanceled();
    void handleSelectFailure(LoopState& ioState, const WinSock::SocketSet& iWorking);
    // Accepts when the listening socket is ready, and adopts the connection.
    void acceptPending(LoopState& ioState, Acceptor::Turn& ioTurn, const WinSock::SocketSet& iWorking);
    // One accept of that turn, and the connection adopted.
    void acceptOne(LoopState& ioState, Acceptor::Turn& ioTurn);
    // Before a connection's first dispatch, when it must not begin with a
    // PROXY header: a buffered connection's first buffered bytes, else those
    // waiting on its socket; connections_lock held. False: it did, and must
    // go. Called from the sweeps' judges, lambdas the analysis cannot see
    // run under the lock.
    bool passesFirstBytesLocked(ServerConnection& ioConnection,
                                SOCKET iSocket) R7NET_NO_THREAD_SAFETY_ANALYSIS;
    // A connection from a balancer whose PROXY header is still coming:
    // takes what is there, never waiting, and judges it once whole or once
    // its deadline has passed. Called from the sweeps' judges (see
    // passesFirstBytesLocked).
    Sweep continueHeaderLocked(LoopState& ioState, ServerConnection& ioConnection, SOCKET iSocket,
                               bool iReadable) R7NET_NO_THREAD_SAFETY_ANALYSIS;
    // A server handshake's next step, run instead of Dispatch until it is
    // done; a failed or overdue one closes the connection.
    Sweep advanceHandshake(LoopState& ioState, ServerConnection& ioConnection, bool iReadable);
    // The accepted connection's TLS session, not started yet; false when
    // none can be made.
    bool startTls(ServerConnection& ioConnection, const sockaddr* iAddress);
    // Dispatch of one connection; Remove when the host asked to close it
    // (Keep while its queued replies still go out).
    // A close it asks for, or a close in it, is counted in iCloseCounter
    // (closed_by_dispatcher: the host's close as closed_by_host).
    Sweep dispatchOne(
        LoopState& ioState, ServerConnection& ioConnection, SOCKET iSocket, int iOrdinal, int iTotal,
        uint64_t ZELNetThreadCounters::*iCloseCounter = &ZELNetThreadCounters::closed_by_dispatcher);
    // Each close is counted once, in the thread's counter of its reason; one
    // the server made by itself is told to the close observer.
    void countClose(LoopState& ioState, ServerConnection& ioConnection,
                    uint64_t ZELNetThreadCounters::*iCounter);
    // Tells the host's close observer, if any, of a close no Dispatch saw.
    void tellClose(ServerConnection& ioConnection, int iStatus);
    // A connection a host thread closed: counted and taken out, and told to
    // the close observer unless a Dispatch saw the close.
    Sweep removeClosedByHostThread(LoopState& ioState, ServerConnection& ioConnection);
    // Closes the socket now, counts the close and takes the connection out.
    Sweep removeCounted(LoopState& ioState, ServerConnection& ioConnection,
                        uint64_t ZELNetThreadCounters::*iCounter);
    // The same, with the connection's Warning record for the reason.
    Sweep closeCounted(LoopState& ioState, ServerConnection& ioConnection, CloseReason iReason,
                       const std::string& iDetail = std::string());
    // Closes the connections whose message is past its deadline or that
    // were quiet for the idle seconds; returns how many.
    int closeOverdueConnections(LoopState& ioState);
    void setDispatching(ZELNetConnection* iConnection);
    // Walks the connections oldest first under the connection lock;
    // iJudge(connection, socket) gives the Sweep of each. The removed leave
    // the list, and their sockets ioWatched unless a kept connection uses the
    // same number. Returns how many left.
    template <typename Judge>
    int sweepConnections(WinSock::SocketSet& ioWatched, Judge iJudge);
    void joinAcceptor(LoopState& ioState);
    // Leaves the accept turns; whether the server is still started (false
    // once abandoned, when the server may be gone).
    bool leaveAcceptor(LoopState& ioState);

    const ReactorContext context;
    const int max_connections;
    KorSynch::CriticalSectionPtr connections_lock;
    ConnectionList connections R7NET_GUARDED_BY(*connections_lock);
    // The admissions of the listed connections that hold something (see
    // Admission::needed).
    std::unordered_map<const ZELNetConnection*, Admission> admissions R7NET_GUARDED_BY(*connections_lock);
    // The connection inside Dispatch (null outside it). Marking it costs
    // the loop no lock on every request: interruptDispatch, which must not
    // wait for connections_lock (the dispatching thread holds it), says
    // under dispatching_lock, a leaf lock, that it is using the mark, and
    // the loop that clears the mark waits for that lock only when it sees so.
    KorSynch::CriticalSectionPtr dispatching_lock;
    std::atomic<ZELNetConnection*> dispatching;
    std::atomic<bool> interrupting;
    // Keeps an abandoning server from going while the loop's end still
    // touches the acceptor; `abandoned` and `joined_seat` are set under it.
    KorSynch::CriticalSectionPtr server_link_lock;
    std::atomic<bool> abandoned;
    // The running loop's seat in the acceptor's turns, if any.
    Acceptor::Seat* joined_seat R7NET_GUARDED_BY(*server_link_lock);
    LoopThread loop_thread;
};

template <typename Judge>
int ZELNetReactor::sweepConnections(WinSock::SocketSet& ioWatched, Judge iJudge) {
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    // Empty, and so without an allocation, on most passes.
    std::vector<SOCKET> removed;
    for (ConnectionList::iterator it = connections.begin(); it != connections.end();) {
        ServerConnection& connection = **it;
        const SOCKET s = connection.getNetHandle();
        const Sweep verdict = iJudge(connection, s);
        if (verdict == Sweep::Remove) {
            removed.push_back(s);
            if (!admissions.empty()) admissions.erase(&connection);
            it = connections.erase(it);
            continue;
        }
        ++it;
    }
    // A socket leaves the watched set only when no listed connection uses
    // the same number.
    for (SOCKET s : removed) {
        const bool listed = std::any_of(
            connections.begin(), connections.end(),
            [s](const ConnectionList::value_type& iConnection) { return iConnection->getNetHandle() == s; });
        if (!listed) FD_CLR(s, &ioWatched);
    }
    return static_cast<int>(removed.size());
}
