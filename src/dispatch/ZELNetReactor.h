// Internal: the task one network thread runs: accept, select, dispatch.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "AcceptTurns.h"
#include "CriticalSection.h"
#include "Semaphore.h"
#include "StrongPtr.h"
#include "WinSock.h"
#include "ZELNetConnection.h"
#include "ZELNetProtocol.h"
#include "ZELNetThreadInfo.h"
#include "ZELTask.h"

class ZELNetDispatcher;
class ZELNetServerI;

// Keeps the connections it accepted for their whole life (at most 64, what
// one select set holds). Only its own network thread runs the loop and the
// two clean-ups that take a watched set; closeAllConnections runs on the
// thread that stops the server, after the loop has ended.
class ZELNetReactor : public ZELTask {
public:
    // Registers itself with iServer when one is given.
    explicit ZELNetReactor(ZELNetServerI* iServer);
    ~ZELNetReactor() override;
    ZELNetReactor(const ZELNetReactor&) = delete;
    ZELNetReactor& operator=(const ZELNetReactor&) = delete;

    // The dispatch loop; ends when the task is cancelled, or when a thread
    // without connections cannot have the accept token. Returns 0.
    int Run() override;
    int Notify(int32_t) override { return 0; }

    // Connections closed by their users (iKeepOpen) or all of the working
    // set's connections are taken out; returns how many left the list.
    int handleSelectError(bool iKeepOpen, const WinSock::fd_set& iWorking, WinSock::fd_set& ioWatched);
    // Closes the connections quiet for their idle time-out; returns how many.
    int closeIdleConnections(WinSock::fd_set& ioWatched);
    // Closes and drops every connection, the datagram one included.
    void closeAllConnections();

    // Wraps an accepted stream socket in a TCP connection (whatever the server's protocol) and
    // watches it; false (and the socket closed) when it cannot be wrapped.
    bool adoptConnection(SOCKET iSocket, const sockaddr* iAddress, WinSock::fd_set& ioWatched);
    int connectionCount();

    // Safe to call from other threads. Shuts down the socket of the stream
    // connection inside Dispatch right now, if a receive or send on it has
    // waited on the peer for a second or more, so that the read or write the
    // peer holds up fails at once (the connection is then closed); a thread
    // busy in the host's own code is left alone. A stop uses it for threads
    // that did not end by themselves.
    void interruptDispatch();
    // Safe to call from other threads. For a task whose thread outlives its
    // server (held in the host's code past stop's limit): from now on the
    // loop touches neither the server nor the dispatcher, and ends.
    void abandonServer();

private:
    // What one run of the loop keeps between passes.
    struct LoopState {
        ZELNetThreadInfo info;
        ZELNetDispatcher* dispatcher = nullptr;
        int protocol_type = ZEL_PROTOCOL_TCP;
        WinSock::fd_set watched{};
        int connection_count = 0;
        int pass_counter = 0;
        WinSock::timeval timeout{3, 10};
        alignas(8) char address[16] = {};
        int address_length = 16;
        // Null for a datagram endpoint.
        AcceptTurns* turns = nullptr;
        AcceptTurns::Seat seat;
        // The token was kept for a busy thread: the next select is short.
        bool look_again_soon = false;
    };
    using ConnectionList = std::list<KorBase::StrongPtr<ZELNetConnection>>;
    // What a walk over the connections does with one of them: leave it
    // alone, keep it (its socket stays watched), or take it out.
    enum class Sweep { Skip, Keep, Remove };

    bool runPass(LoopState& ioState);
    // A try (result 1: taken); a thread that misses watches its bell.
    int tryForToken(LoopState& ioState, KorSynch::Semaphore::SmartLock& ioToken, WinSock::fd_set& ioWorking);
    // iPassOn: call another thread to the token (after an accept, or when
    // this thread stops).
    void giveTokenBack(LoopState& ioState, KorSynch::Semaphore::SmartLock& ioToken, bool iPassOn);
    bool isCanceled();
    void handleSelectFailure(LoopState& ioState, const WinSock::fd_set& iWorking);
    void streamPass(LoopState& ioState, const WinSock::fd_set& iWorking,
                    KorSynch::Semaphore::SmartLock& ioToken);
    void dispatchScan(LoopState& ioState, const WinSock::fd_set& iWorking);
    // After the token went back: a pause when accept failed for lack of
    // descriptors or memory (0: it succeeded, which ends such a shortage).
    void backOffWhenOutOfResources(int iAcceptError);
    void udpPass(LoopState& ioState, const WinSock::fd_set& iWorking,
                 KorSynch::Semaphore::SmartLock& ioToken);
    KorBase::StrongPtr<ZELNetConnection> udpConnection(LoopState& ioState);
    void setDispatching(ZELNetConnection* iConnection);
    // Walks the connections oldest first under the connection lock, past
    // the datagram connection; iJudge(connection, socket) gives the Sweep
    // of each. The removed leave the list, and their sockets ioWatched
    // unless a kept connection uses the same number. Returns how many left.
    template <typename Judge>
    int sweepConnections(WinSock::fd_set& ioWatched, Judge iJudge);
    void joinServer(LoopState& ioState);
    // Leaves the accept turns; whether the server is still started (false
    // once abandoned, when the server may be gone).
    bool leaveServer(LoopState& ioState);

    ZELNetServerI* server;
    ConnectionList connections;
    int max_connections;
    KorSynch::CriticalSectionPtr connections_lock;
    // The stream connection inside Dispatch (null outside it), guarded by
    // dispatching_lock, a leaf lock: interruptDispatch must not wait for
    // connections_lock, which the dispatching thread holds.
    ZELNetConnection* dispatching;
    KorSynch::CriticalSectionPtr dispatching_lock;
    // Keeps an abandoning server from going while the loop's end still
    // touches it; `abandoned` and `joined_seat` are set under it.
    KorSynch::CriticalSectionPtr server_link_lock;
    std::atomic<bool> abandoned;
    // The running loop's seat in the server's accept turns, if any.
    AcceptTurns::Seat* joined_seat;
    // The server's endpoint as the loop saw it when it started; the
    // clean-ups leave the datagram connection around it alone.
    SOCKET listen_socket;
};
