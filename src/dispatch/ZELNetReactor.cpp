#include "ZELNetReactor.h"

#include <algorithm>
#include <vector>

#include "ConnectionSettings.h"
#include "DateTime.h"
#include "KorRegistry.h"
#include "NetLog.h"
#include "PeerText.h"
#include "Process.h"
#include "ProxyHeader.h"
#include "SelectErrors.h"
#include "ThreadCounting.h"
#include "TlsSession.h"
#include "ZELNetCloseObserver.h"
#include "ZELNetDispatcher.h"
#include "ZELThread.h"

namespace {

// How often a thread with handshakes under way looks at their time-outs.
constexpr WinSock::timeval kHandshakeCheck{0, 100000};
// A select that must not wait: input is ready in user space (decrypted, or
// a whole message buffered).
constexpr WinSock::timeval kNoWait{0, 0};

// While the budget is spent, how soon a starved socket is looked at again.
constexpr WinSock::timeval kMemoryRetry{0, 10000};
constexpr unsigned int kMemoryRetryMs = 10;
// How often late messages and quiet connections are looked for, and so the
// longest select while a deadline or idle seconds are set.
constexpr int64_t kOverdueCheckMs = 1000;
constexpr WinSock::timeval kOverdueCheckWait{1, 0};
// The longest wait for writable sockets while queued replies go out at the end.
constexpr WinSock::timeval kQueuedReplyWait{0, 100000};
// While replies are queued, how often their pace is looked at.
constexpr WinSock::timeval kReplyCheck{0, 250000};
// What a message's sender is granted beside the deadline when the host set none.
constexpr uint64_t kDefaultMessageMinRate = 65536;
// A budget that no refund has eased for this long while connections wait
// for it is held by partial messages that cannot finish.
constexpr int64_t kSpentBudgetGraceMs = 2000;

int64_t steadyMilliseconds() { return static_cast<int64_t>(KorBase::GetTickCount64()); }

// The shorter of a select's time-out and iLongest.
const WinSock::timeval* atMost(const WinSock::timeval* iTimeout, const WinSock::timeval& iLongest) {
    const bool longer = iTimeout->tv_sec > iLongest.tv_sec ||
                        (iTimeout->tv_sec == iLongest.tv_sec && iTimeout->tv_usec > iLongest.tv_usec);
    return longer ? &iLongest : iTimeout;
}

// The reason a connection whose input cannot be followed is closed for.
CloseReason closeReasonOf(ConnectionInput::Message iVerdict) {
    switch (iVerdict) {
        case ConnectionInput::Message::BadBlockLength:
            return CloseReason::BadBlockLength;
        case ConnectionInput::Message::PastCollectionCap:
            return CloseReason::CollectionPastCap;
        default:
            return CloseReason::LengthOutOfRange;
    }
}

// The thread's counter of closes for the reason.
uint64_t ZELNetThreadCounters::*closeCounterOf(CloseReason iReason) {
    switch (iReason) {
        case CloseReason::LengthOutOfRange:
            return &ZELNetThreadCounters::closed_bad_length;
        case CloseReason::BadBlockLength:
            return &ZELNetThreadCounters::closed_bad_block;
        case CloseReason::CollectionPastCap:
            return &ZELNetThreadCounters::closed_past_cap;
        case CloseReason::MessagePastDeadline:
            return &ZELNetThreadCounters::closed_deadline;
        case CloseReason::RefusedAllocation:
            return &ZELNetThreadCounters::closed_refused_allocation;
        case CloseReason::ReplyPastSendTimeout:
        case CloseReason::ReplyBelowMinimumRate:
            return &ZELNetThreadCounters::closed_send_timeout;
        case CloseReason::MessagePastReceiveTimeout:
            return &ZELNetThreadCounters::closed_receive_timeout;
        case CloseReason::MessagePastBudget:
        case CloseReason::LargestHolderOfSpentBudget:
            return &ZELNetThreadCounters::closed_budget;
    }
    return &ZELNetThreadCounters::closed_on_error;
}

// A host thread's Close outside Dispatch is told with no status, as the
// face tells a Close in Dispatch.
constexpr int kClosedByHostThread = 0;

// The status a close observer is told for a close counted in iCounter, or
// 0 for one it is not told of: the ends Dispatch saw, and the connections
// no Dispatch could have been made for.
int serverCloseStatusOf(uint64_t ZELNetThreadCounters::*iCounter) {
    if (iCounter == &ZELNetThreadCounters::closed_idle ||
        iCounter == &ZELNetThreadCounters::closed_deadline ||
        iCounter == &ZELNetThreadCounters::closed_receive_timeout ||
        iCounter == &ZELNetThreadCounters::closed_send_timeout)
        return E_ZEL_TIMEOUT;
    if (iCounter == &ZELNetThreadCounters::closed_budget ||
        iCounter == &ZELNetThreadCounters::closed_refused_allocation)
        return E_ZEL_RECEIVE_FAILED;
    return 0;
}

}  // namespace

ZELNetReactor::ZELNetReactor(const ReactorContext& iContext)
    : context(iContext),
      max_connections(iContext.connections_per_thread),
      connections_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_REACTOR_CONNECTIONS)),
      connections(),
      dispatching_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)),
      dispatching(nullptr),
      interrupting(false),
      // Never held with connections_lock; the accept turns' leaf lock is
      // taken under it.
      server_link_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_REACTOR_CONNECTIONS)),
      abandoned(false),
      joined_seat(nullptr) {}

ZELNetReactor::~ZELNetReactor() = default;

ZELNetReactor::LoopState::LoopState(int iMost)
    : watched(static_cast<WinSock::u_int>(iMost) + 2),
      working(static_cast<WinSock::u_int>(iMost) + 2),
      writable(static_cast<WinSock::u_int>(iMost)) {}

int ZELNetReactor::Run() {
    loop_thread.enter();
    LoopState state(max_connections);
    state.buffered = buffersInput();
    if (context.limits.message_deadline_ms != 0 || context.limits.idle_timeout_seconds != 0)
        state.timeout = kOverdueCheckWait;
    ZELThread* thread = nullptr;
    if (GetThread(&thread) != 0) thread = nullptr;
    if (thread != nullptr) thread->SetThreadInfoHandle(&state.info);
    state.info.SetNetThreadInfo(NET_THREAD_STARTING, 0, 0, 0, 0);
    joinAcceptor(state);
    state.growth.join(context.growth.get());

    while (runPass(state)) {
    }
    if (state.buffered) sendQueuedReplies();

    const bool still_serving = leaveAcceptor(state);
    // The record dies with this frame: the pool must not copy it afterwards.
    if (thread != nullptr) thread->SetThreadInfoHandle(nullptr);
    // A thread released while the server goes on serving would otherwise
    // leave its clients connected to nobody until stop.
    if (still_serving) closeAllConnections();
    loop_thread.leave();
    return 0;
}

void ZELNetReactor::joinAcceptor(LoopState& ioState) {
    KorSynch::CriticalSection::SmartLock lock(*server_link_lock);
    context.acceptor->join(ioState.seat);
    joined_seat = &ioState.seat;
}

bool ZELNetReactor::leaveAcceptor(LoopState& ioState) {
    KorSynch::CriticalSection::SmartLock lock(*server_link_lock);
    if (abandoned.load()) return false;
    context.acceptor->leave(ioState.seat);
    joined_seat = nullptr;
    return context.started->load(std::memory_order_acquire);
}

void ZELNetReactor::abandonServer() {
    KorSynch::CriticalSection::SmartLock lock(*server_link_lock);
    abandoned = true;
    // Left on the thread's behalf: the turns would otherwise keep a seat
    // that dies with the thread, and its bell.
    if (joined_seat != nullptr) context.acceptor->leave(*joined_seat);
    joined_seat = nullptr;
}

bool ZELNetReactor::isCanceled() {
    bool canceled = false;
    return IsCanceled(&canceled) != 0 || canceled;
}

bool ZELNetReactor::runPass(LoopState& ioState) {
    // Before anything of the server is touched: a released thread that
    // outlived its server must not reach it.
    if (isCanceled()) return false;
    closeIdleNowAndThen(ioState);
    ioState.growth.noteConnections(ioState.connection_count, max_connections);

    Acceptor::Turn turn(*context.acceptor, ioState.seat, ioState.connection_count);
    if (isCanceled()) return false;
    // The state's own sets, so that a pass reuses their room.
    WinSock::SocketSet& working = ioState.working;
    WinSock::SocketSet& writable = ioState.writable;
    working = ioState.watched;
    FD_ZERO(&writable);
    const Needs needs = ioState.buffered ? holdBack(working, writable) : Needs{};
    if (needs.memory) relieveSpentBudget(ioState);
    const bool listening = takeTurn(ioState, turn, working);
    if (listening && (isCanceled() || retiresIdle(ioState))) {
        turn.giveBack(true);
        return false;
    }
    if (ioState.connection_count <= 0 && !listening) return false;

    ioState.info.SetNetThreadInfo(listening ? NET_THREAD_LISTENING_WITH_ACCEPT : NET_THREAD_LISTENING,
                                  ioState.connection_count, 0, 0, 0);
    int result = 0;
    int error = 0;
    TlsWait tls_wait = TlsWait::None;
    if (!ioState.buffered) {
        tls_wait = tlsWait();
        const WinSock::timeval* timeout = selectTimeout(tls_wait, turn, ioState);
        if (ioState.headers_pending != 0) timeout = atMost(timeout, kReplyCheck);
        result = WinSock::SelectSockets(&working, nullptr, nullptr, timeout);
        error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
    } else if (!working.Empty() || !writable.Empty()) {
        const WinSock::timeval* timeout =
            needs.ready ? &kNoWait
            : needs.memory
                ? &kMemoryRetry
                : selectTimeout(needs.handshakes ? TlsWait::Handshakes : TlsWait::None, turn, ioState);
        if (needs.timers) timeout = atMost(timeout, kReplyCheck);
        result = WinSock::SelectSockets(&working, !writable.Empty() ? &writable : nullptr, nullptr, timeout);
        error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
    } else if (!needs.ready) {
        // Every socket waits for memory: nothing to select on until some frees.
        KorBase::Sleep(kMemoryRetryMs);
    }
    turn.selected(working, result);
    if (result == SOCKET_ERROR) {
        turn.giveBack(false);
        WSASetLastError(error);
        handleSelectFailure(ioState, working);
        return true;
    }
    if (result == 0) {
        turn.giveBack(false);
        // Decrypted input or handshakes that select cannot show.
        if (tls_wait != TlsWait::None) {
            dispatchScan(ioState, working);
            return true;
        }
        // Without input, handshakes and queued replies are still looked at
        // for their time-outs.
        if (!needs.ready && !needs.handshakes && !needs.timers && ioState.headers_pending == 0) return true;
        FD_ZERO(&working);
        FD_ZERO(&writable);
    } else {
        acceptPending(ioState, turn, working);
    }
    if (ioState.buffered)
        bufferedScan(ioState, working, writable);
    else
        dispatchScan(ioState, working);
    return true;
}

ZELNetReactor::TlsWait ZELNetReactor::tlsWait() {
    if (!context.tls) return TlsWait::None;
    TlsWait wait = TlsWait::None;
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    for (const KorBase::StrongPtr<ServerConnection>& connection : connections) {
        if (connection->holdsBufferedInput()) return TlsWait::Buffered;
        if (connection->handshaking()) wait = TlsWait::Handshakes;
    }
    return wait;
}

const WinSock::timeval* ZELNetReactor::selectTimeout(TlsWait iWait, Acceptor::Turn& ioTurn,
                                                     LoopState& ioState) {
    const WinSock::timeval* usual = ioTurn.selectTimeout(&ioState.timeout);
    if (iWait == TlsWait::Buffered) return &kNoWait;
    if (iWait == TlsWait::None) return usual;
    const bool shorter = usual->tv_sec == 0 && usual->tv_usec < kHandshakeCheck.tv_usec;
    return shorter ? usual : &kHandshakeCheck;
}

void ZELNetReactor::closeIdleNowAndThen(LoopState& ioState) {
    if (ioState.pass_counter == 20) {
        const int closed = closeIdleConnections(ioState.watched);
        ioState.connection_count -= closed;
        CountThreadEvent(ioState.info, &ZELNetThreadCounters::closed_idle, static_cast<uint64_t>(closed));
        ioState.pass_counter = 0;
    } else {
        ++ioState.pass_counter;
    }
    if (context.limits.message_deadline_ms == 0 && context.limits.idle_timeout_seconds == 0) return;
    const int64_t now = steadyMilliseconds();
    if (now < ioState.next_overdue_check_ms) return;
    ioState.next_overdue_check_ms = now + kOverdueCheckMs;
    ioState.connection_count -= closeOverdueConnections(ioState);
}

bool ZELNetReactor::retiresIdle(LoopState& ioState) {
    return ioState.connection_count == 0 && ioState.growth.retires();
}

bool ZELNetReactor::takeTurn(LoopState& ioState, Acceptor::Turn& ioTurn, WinSock::SocketSet& ioWorking) {
    if (ioState.connection_count >= max_connections) return false;
    if (ioState.connection_count <= 0)
        ioState.info.SetNetThreadInfo(NET_THREAD_WAITING_FOR_ACCEPT, 0, 0, 0, 0);
    return ioTurn.tryToListen(context.listening, ioWorking);
}

void ZELNetReactor::handleSelectFailure(LoopState& ioState, const WinSock::SocketSet& iWorking) {
    const int error = WSAGetLastError();
    if (IsTransientSelectError(error)) {
        NET_LOG_MESSAGE(Trace, "socket select() error, error code = %1 - continue", error);
    } else if (error == WinSock::WSAENOTSOCK) {
        // The usual sign of connections closed outside the loop.
        const int closed = handleSelectError(true, iWorking, ioState.watched);
        ioState.connection_count -= closed;
        CountThreadEvent(ioState.info, &ZELNetThreadCounters::closed_by_host, static_cast<uint64_t>(closed));
    } else {
        NET_LOG_MESSAGE(Error, "socket select() error, error code = %1 - close all error socket", error);
        const int closed = handleSelectError(false, iWorking, ioState.watched);
        ioState.connection_count -= closed;
        CountThreadEvent(ioState.info, &ZELNetThreadCounters::closed_on_error, static_cast<uint64_t>(closed));
    }
}

void ZELNetReactor::acceptPending(LoopState& ioState, Acceptor::Turn& ioTurn,
                                  const WinSock::SocketSet& iWorking) {
    const bool pending = FD_ISSET(context.listening, &iWorking);
    // A thread released while it waited in select leaves the new connection
    // in the backlog for a thread that will serve it.
    if (!pending || isCanceled()) {
        ioTurn.giveBack(pending);
        return;
    }
    // The turn keeps the token while the backlog holds more (Turn::accept).
    do acceptOne(ioState, ioTurn);
    while (ioTurn.held() && !isCanceled());
    ioTurn.giveBack(true);
}

void ZELNetReactor::acceptOne(LoopState& ioState, Acceptor::Turn& ioTurn) {
    ioState.info.SetNetThreadInfo(NET_THREAD_NEW_CONNECTION, ioState.connection_count, 0, 0, 0);
    sockaddr_storage peer{};
    const SOCKET accepted =
        ioTurn.accept(context.listening, peer, max_connections - ioState.connection_count);
    CountThreadEvent(ioState.info, accepted == INVALID_SOCKET ? &ZELNetThreadCounters::accept_failures
                                                              : &ZELNetThreadCounters::accepted_connections);
    if (accepted == INVALID_SOCKET) return;
    // Before a byte is read for the host. A balancer's header is read as it
    // comes, by the passes (continueHeaderLocked).
    Admission admission;
    if (context.access && !AdmitAcceptedPeer(*context.access, accepted, context.inet_peers, peer, admission,
                                             steadyMilliseconds())) {
        CountThreadEvent(ioState.info, &ZELNetThreadCounters::closed_refused_peer);
        return;
    }
    const bool reads_header = admission.header != nullptr;
    if (!adoptConnection(accepted, reinterpret_cast<const sockaddr*>(&peer), ioState.watched,
                         std::move(admission))) {
        CountThreadEvent(ioState.info, &ZELNetThreadCounters::closed_refused_allocation);
        return;
    }
    ++ioState.connection_count;
    if (reads_header) ++ioState.headers_pending;
    // The pool's last free slot taken: another thread starts at once.
    ioState.growth.noteConnections(ioState.connection_count, max_connections);
}

bool ZELNetReactor::adoptConnection(SOCKET iSocket, const sockaddr* iAddress, WinSock::SocketSet& ioWatched,
                                    Admission iAdmission) {
    KorBase::StrongPtr<ServerConnection> connection;
    try {
        const ConnectionSettings settings = ReadConnectionSettings();
        if (!settings.usable) {
            // The store broke after start: no connection without its limits.
            WinSock::closesocket(iSocket);
            NET_LOG_ID_MESSAGE(Error, E_ZEL_BAD_SETTINGS, "ZELNetReactor accept",
                               KorRegistry::StoreProblem());
            return false;
        }
        connection.reset(new ServerConnection(iSocket, iAddress, ZEL_PROTOCOL_TCP, settings));
        if (context.tls && !startTls(*connection, iAddress)) {
            connection->Close();
            return false;
        }
        if (buffersInput()) connection->bufferThrough(context.budget);
    } catch (...) {
        // The connection's set-up may throw; the socket would otherwise
        // stay open with nobody to close it.
        WinSock::closesocket(iSocket);
        NET_LOG_ID_MESSAGE(Error, ZEL_UNKNOWN_EXCEPTION_CAUGHT, u"ZELNetReactor", u"Run");
        return false;
    }
    FD_SET(iSocket, &ioWatched);
    {
        KorSynch::CriticalSection::SmartLock lock(*connections_lock);
        connections.push_back(connection);
        connection->reads_proxy_header = iAdmission.header != nullptr;
        if (iAdmission.needed()) admissions.emplace(connection.get(), std::move(iAdmission));
    }
    NET_LOG_MESSAGE(Trace, "New connection created. connection = %1, socket = %2",
                    static_cast<const void*>(connection.get()), iSocket);
    return true;
}

bool ZELNetReactor::startTls(ServerConnection& ioConnection, const sockaddr* iAddress) {
    const std::string peer = PeerText(iAddress);
    std::unique_ptr<TlsEngine> engine = context.tls->newSession(std::string());
    if (!engine) {
        NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_HANDSHAKE_FAILED, peer, u"no memory for the session");
        return false;
    }
    ioConnection.useTls(
        std::make_unique<TlsSession>(std::move(engine), ioConnection.getNetHandle(), &ioConnection, peer,
                                     context.tls->handshakeTimeout(ioConnection.getReceiveTimeOut())));
    return true;
}

ZELNetReactor::Sweep ZELNetReactor::advanceHandshake(LoopState& ioState, ServerConnection& ioConnection,
                                                     bool iReadable) {
    const TlsSession::Step step = ioConnection.stepHandshake(iReadable);
    if (step == TlsSession::Step::Done && context.figures) context.figures->countHandshakeDone();
    if (step != TlsSession::Step::Failed) return Sweep::Keep;
    if (context.figures) context.figures->countHandshakeFailed(ioConnection.handshakeFailure());
    return removeCounted(ioState, ioConnection, &ZELNetThreadCounters::closed_tls);
}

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

void ZELNetReactor::dispatchScan(LoopState& ioState, const WinSock::SocketSet& iWorking) {
    int ordinal = 0;
    const int total = ioState.connection_count;
    sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET iSocket) {
        const bool readable = FD_ISSET(iSocket, &iWorking);
        if (ioConnection.reads_proxy_header)
            return continueHeaderLocked(ioState, ioConnection, iSocket, readable);
        if (ioConnection.handshaking()) return advanceHandshake(ioState, ioConnection, readable);
        if (!readable && !ioConnection.holdsBufferedInput()) return Sweep::Skip;
        // The dispatcher may be gone with the server.
        if (abandoned.load()) return Sweep::Skip;
        if (!passesFirstBytesLocked(ioConnection, iSocket))
            return removeCounted(ioState, ioConnection, &ZELNetThreadCounters::closed_refused_peer);
        const Sweep verdict = dispatchOne(ioState, ioConnection, iSocket, ++ordinal, total);
        if (verdict == Sweep::Remove) --ioState.connection_count;
        return verdict;
    });
}

ZELNetReactor::Sweep ZELNetReactor::dispatchOne(LoopState& ioState, ServerConnection& ioConnection,
                                                SOCKET iSocket, int iOrdinal, int iTotal,
                                                uint64_t ZELNetThreadCounters::*iCloseCounter) {
    ioState.info.SetNetThreadInfo(NET_THREAD_PROCESSING_INPUT, ioState.connection_count, iOrdinal,
                                  static_cast<int32_t>(iSocket), iTotal);
    setDispatching(&ioConnection);
    ioConnection.setInDispatch(true);
    const ByteTally bytes(ioConnection, ioState.info);
    const DispatchTally tally(ioConnection, context.figures.get());
    const int result = context.dispatcher->Dispatch(&ioConnection);
    ioConnection.setInDispatch(false);
    setDispatching(nullptr);
    tally.countInto(ioState.info);
    if (result == 0) {
        if (ioConnection.IsConnected()) return Sweep::Keep;
        // Closed in Dispatch: by the host, or after a read that found the peer gone.
        countClose(ioState, ioConnection,
                   iCloseCounter == &ZELNetThreadCounters::closed_by_dispatcher
                       ? &ZELNetThreadCounters::closed_by_host
                       : iCloseCounter);
    } else {
        countClose(ioState, ioConnection, iCloseCounter);
        NET_LOG_MESSAGE(Trace, "Dispatch error, closing connection. socket = %1, error = %2", iSocket,
                        result);
        ioConnection.Close();
    }
    // Its queued replies go out before the socket closes.
    return ioConnection.isClosing() ? Sweep::Keep : Sweep::Remove;
}

void ZELNetReactor::countClose(LoopState& ioState, ServerConnection& ioConnection,
                               uint64_t ZELNetThreadCounters::*iCounter) {
    if (ioConnection.close_counted) return;
    ioConnection.close_counted = true;
    CountThreadEvent(ioState.info, iCounter);
    if (const int status = serverCloseStatusOf(iCounter)) tellClose(ioConnection, status);
}

void ZELNetReactor::tellClose(ServerConnection& ioConnection, int iStatus) {
    if (context.close_observer == nullptr) return;
    context.close_observer->OnServerClose(&ioConnection, iStatus);
}

ZELNetReactor::Sweep ZELNetReactor::removeClosedByHostThread(LoopState& ioState,
                                                             ServerConnection& ioConnection) {
    // Counted already when a Dispatch saw the close; otherwise no Dispatch
    // did, and the observer is the only one to hear of it.
    const bool untold = !ioConnection.close_counted;
    const Sweep sweep = removeCounted(ioState, ioConnection, &ZELNetThreadCounters::closed_by_host);
    if (untold) tellClose(ioConnection, kClosedByHostThread);
    return sweep;
}

ZELNetReactor::Sweep ZELNetReactor::removeCounted(LoopState& ioState, ServerConnection& ioConnection,
                                                  uint64_t ZELNetThreadCounters::*iCounter) {
    ioConnection.closeNow();
    countClose(ioState, ioConnection, iCounter);
    --ioState.connection_count;
    return Sweep::Remove;
}

ZELNetReactor::Sweep ZELNetReactor::closeCounted(LoopState& ioState, ServerConnection& ioConnection,
                                                 CloseReason iReason, const std::string& iDetail) {
    ioConnection.closeFor(iReason, iDetail);
    countClose(ioState, ioConnection, closeCounterOf(iReason));
    --ioState.connection_count;
    return Sweep::Remove;
}

ZELNetReactor::Sweep ZELNetReactor::sendBeforeClosing(LoopState& ioState, ServerConnection& ioConnection,
                                                      bool iWritable) {
    const bool failed = iWritable && !ioConnection.handleWritable(ioState.info);
    if (!failed && ioConnection.closingRepliesMove(steadyMilliseconds())) return Sweep::Keep;
    // Closed by a host thread outside the loop, unless Dispatch was counted.
    return removeClosedByHostThread(ioState, ioConnection);
}

ZELNetReactor::Sweep ZELNetReactor::paceReply(LoopState& ioState, ServerConnection& ioConnection) {
    CloseReason reason;
    if (!ioConnection.replyOverdue(steadyMilliseconds(), &reason)) return Sweep::Keep;
    return closeCounted(ioState, ioConnection, reason);
}

ZELNetReactor::Needs ZELNetReactor::holdBack(WinSock::SocketSet& ioWorking, WinSock::SocketSet& oWritable) {
    Needs needs;
    const int64_t now = steadyMilliseconds();
    const uint64_t refunds = context.budget->refunds();
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    for (const KorBase::StrongPtr<ServerConnection>& connection : connections) {
        const SOCKET s = connection->getNetHandle();
        const ServerConnection::Wants wants = connection->waitsFor(refunds, now);
        switch (wants.interest) {
            case ServerConnection::Interest::Readable:
                break;
            case ServerConnection::Interest::Handshake:
                needs.handshakes = true;
                break;
            case ServerConnection::Interest::Writable:
                FD_CLR(s, &ioWorking);
                FD_SET(s, &oWritable);
                break;
            case ServerConnection::Interest::Memory:
                FD_CLR(s, &ioWorking);
                needs.memory = true;
                break;
            case ServerConnection::Interest::Nothing:
                FD_CLR(s, &ioWorking);
                break;
        }
        needs.ready = needs.ready || wants.ready;
        needs.timers = needs.timers || wants.timed;
    }
    return needs;
}

void ZELNetReactor::bufferedScan(LoopState& ioState, const WinSock::SocketSet& iReadable,
                                 const WinSock::SocketSet& iWritable) {
    int ordinal = 0;
    const int total = ioState.connection_count;
    sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET iSocket) {
        // The dispatcher may be gone with the server.
        if (abandoned.load()) return Sweep::Skip;
        const bool writable = FD_ISSET(iSocket, &iWritable);
        if (ioConnection.reads_proxy_header)
            return continueHeaderLocked(ioState, ioConnection, iSocket, FD_ISSET(iSocket, &iReadable));
        if (ioConnection.isClosing()) return sendBeforeClosing(ioState, ioConnection, writable);
        // Closed by a host thread outside the loop.
        if (!ioConnection.IsConnected()) return removeClosedByHostThread(ioState, ioConnection);
        if (ioConnection.handshaking())
            return advanceHandshake(ioState, ioConnection, FD_ISSET(iSocket, &iReadable));
        const bool readable = FD_ISSET(iSocket, &iReadable);
        if (ioConnection.raw_input)
            return serveRaw(ioState, ioConnection, iSocket, readable, writable, ordinal, total);
        return serveBuffered(ioState, ioConnection, iSocket, readable, writable, ordinal, total);
    });
}

ZELNetReactor::Sweep ZELNetReactor::serveBuffered(LoopState& ioState, ServerConnection& ioConnection,
                                                  SOCKET iSocket, bool iReadable, bool iWritable,
                                                  int& ioOrdinal, int iTotal) {
    bool peer_gone = false;
    if (iWritable && !ioConnection.handleWritable(ioState.info)) {
        peer_gone = true;
    } else if (ioConnection.takesInput(iReadable)) {
        const ZELNetConnection::Intake intake = ioConnection.handleReadable(*context.budget, ioState.info);
        if (intake == ZELNetConnection::Intake::PeerGone) peer_gone = true;
        if (intake == ZELNetConnection::Intake::Refused)
            return closeCounted(ioState, ioConnection, CloseReason::RefusedAllocation);
    }
    ConnectionInput::Message message = ConnectionInput::Message::Whole;
    if (!peer_gone) {
        if (ioConnection.hasOutput()) return paceReply(ioState, ioConnection);
        ioConnection.replyGone();
        message = ioConnection.bufferedMessage();
        if (message == ConnectionInput::Message::Partial) {
            const uint64_t needed = ioConnection.announcedInput();
            if (context.budget->canEverHold(needed)) return watchPartial(ioState, ioConnection);
            return closeCounted(
                ioState, ioConnection, CloseReason::MessagePastBudget,
                std::to_string(needed) + " bytes, the budget " + std::to_string(context.budget->limit()));
        }
    }
    // A forged PROXY header reads as a frame length out of range: it is
    // told apart before any verdict on the message is written.
    if (!passesFirstBytesLocked(ioConnection, iSocket))
        return removeCounted(ioState, ioConnection, &ZELNetThreadCounters::closed_refused_peer);
    // First bytes that cannot begin a frame are a raw protocol's: its host
    // reads them raw, and a frame host's Read fails and closes as ever.
    if (ioConnection.turnsRaw(message))
        return serveRaw(ioState, ioConnection, iSocket, true, false, ioOrdinal, iTotal);
    const bool unusable = message != ConnectionInput::Message::Whole;
    if (unusable)
        ioConnection.recordClose(closeReasonOf(message));
    else
        ioConnection.noteFramed();
    // A peer that has gone, or input that cannot be followed, is handed
    // to the host as before: its reads take what is buffered and then
    // fail as they always did, and the connection is closed.
    uint64_t ZELNetThreadCounters::*counter = &ZELNetThreadCounters::closed_by_dispatcher;
    if (peer_gone)
        counter = &ZELNetThreadCounters::closed_by_peer;
    else if (unusable)
        counter = closeCounterOf(closeReasonOf(message));
    Sweep verdict = dispatchOne(ioState, ioConnection, iSocket, ++ioOrdinal, iTotal, counter);
    if (unusable && verdict == Sweep::Keep) {
        countClose(ioState, ioConnection, counter);
        ioConnection.Close();
        verdict = ioConnection.isClosing() ? Sweep::Keep : Sweep::Remove;
    }
    if (verdict == Sweep::Remove) --ioState.connection_count;
    return verdict;
}

ZELNetReactor::Sweep ZELNetReactor::serveRaw(LoopState& ioState, ServerConnection& ioConnection,
                                             SOCKET iSocket, bool iReadable, bool iWritable, int& ioOrdinal,
                                             int iTotal) {
    // A failed send is the host's to see, on its next read.
    const bool failed = iWritable && !ioConnection.handleWritable(ioState.info);
    if (!failed && ioConnection.hasOutput()) return paceReply(ioState, ioConnection);
    ioConnection.replyGone();
    if (!failed && !iReadable && !ioConnection.holdsInput() && !ioConnection.holdsBufferedInput())
        return Sweep::Keep;
    const Sweep verdict = dispatchOne(ioState, ioConnection, iSocket, ++ioOrdinal, iTotal);
    if (verdict == Sweep::Remove) --ioState.connection_count;
    return verdict;
}

ZELNetReactor::Sweep ZELNetReactor::watchPartial(LoopState& ioState, ServerConnection& ioConnection) {
    if (!ioConnection.partialOverdue(steadyMilliseconds())) return Sweep::Keep;
    return closeCounted(ioState, ioConnection, CloseReason::MessagePastReceiveTimeout);
}

bool ZELNetReactor::passesFirstBytesLocked(ServerConnection& ioConnection, SOCKET iSocket) {
    if (admissions.empty()) return true;
    auto it = admissions.find(&ioConnection);
    if (it == admissions.end() || !it->second.check_first_bytes) return true;
    it->second.check_first_bytes = false;
    if (!ioConnection.isBuffered()) return PassesFirstBytes(*context.access, iSocket, it->second.peer);
    // A buffered connection's first bytes have left the socket already.
    uint8_t first[kProxySignatureMaxBytes];
    const unsigned int seen = ioConnection.peekBuffered(reinterpret_cast<char*>(first), sizeof first);
    return PassesFirstBytes(*context.access, first, seen, it->second.peer);
}

ZELNetReactor::Sweep ZELNetReactor::continueHeaderLocked(LoopState& ioState, ServerConnection& ioConnection,
                                                         SOCKET iSocket, bool iReadable) {
    auto it = admissions.find(&ioConnection);
    if (it == admissions.end()) {
        ioConnection.reads_proxy_header = false;
        return Sweep::Keep;
    }
    sockaddr_storage peer = ioConnection.peerAddress();
    const HeaderStep step =
        ContinueAdmission(*context.access, iSocket, iReadable, steadyMilliseconds(), peer, it->second);
    if (step == HeaderStep::Pending) return Sweep::Keep;
    ioConnection.reads_proxy_header = false;
    --ioState.headers_pending;
    if (step == HeaderStep::Refused)
        return removeCounted(ioState, ioConnection, &ZELNetThreadCounters::closed_refused_peer);
    ioConnection.setPeerAddress(peer);
    if (!it->second.needed()) admissions.erase(it);
    return Sweep::Keep;
}

void ZELNetReactor::setDispatching(ZELNetConnection* iConnection) {
    // Both sequentially consistent, against the two in interruptDispatch:
    // either it reads the cleared mark, or this thread sees it at work and
    // waits until it is done with the connection, which the list keeps
    // alive until then.
    dispatching.store(iConnection);
    if (iConnection != nullptr || !interrupting.load()) return;
    const KorSynch::CriticalSection::SmartLock wait_for_interrupt(*dispatching_lock);
}

void ZELNetReactor::interruptDispatch() {
    KorSynch::CriticalSection::SmartLock lock(*dispatching_lock);
    interrupting.store(true);
    ZELNetConnection* marked = dispatching.load();
    // A thread busy in the host's own code is let finish and its reply go out.
    if (marked != nullptr && marked->heldByPeer()) shutdown(marked->getNetHandle(), SD_BOTH);
    interrupting.store(false);
}

int ZELNetReactor::handleSelectError(bool iKeepOpen, const WinSock::SocketSet& iWorking,
                                     WinSock::SocketSet& ioWatched) {
    loop_thread.checkCallerOrDie("ZELNetReactor::handleSelectError");
    return sweepConnections(ioWatched, [&](ServerConnection& ioConnection, SOCKET iSocket) {
        if (!FD_ISSET(iSocket, &iWorking)) return Sweep::Skip;
        if (iKeepOpen && (ioConnection.IsConnected() || ioConnection.isClosing())) return Sweep::Keep;
        if (!iKeepOpen) {
            NET_LOG_MESSAGE(Trace, "select error, closing connection. socket = %1", iSocket);
            ioConnection.closeNow();
        }
        // Counted by the caller, in one sum.
        const bool untold = !ioConnection.close_counted;
        ioConnection.close_counted = true;
        if (untold) tellClose(ioConnection, iKeepOpen ? kClosedByHostThread : E_ZEL_RECEIVE_FAILED);
        return Sweep::Remove;
    });
}

int ZELNetReactor::closeIdleConnections(WinSock::SocketSet& ioWatched) {
    loop_thread.checkCallerOrDie("ZELNetReactor::closeIdleConnections");
    const KorDataType::DateTime now = KorDataType::DateTime::NowUTC();
    return sweepConnections(ioWatched, [&](ServerConnection& ioConnection, SOCKET iSocket) {
        if (!ioConnection.answersForItsTime() || !ioConnection.isIdle(now)) return Sweep::Skip;
        // Counted by the caller, in one sum.
        const bool untold = !ioConnection.close_counted && ioConnection.IsConnected();
        ioConnection.close_counted = true;
        ioConnection.Close();
        NET_LOG_MESSAGE(Error, "Closing idle connetion. socket = %1", iSocket);
        if (untold) tellClose(ioConnection, E_ZEL_TIMEOUT);
        return Sweep::Remove;
    });
}

void ZELNetReactor::sendQueuedReplies() {
    std::vector<KorBase::StrongPtr<ServerConnection>> pending;
    {
        KorSynch::CriticalSection::SmartLock lock(*connections_lock);
        for (const KorBase::StrongPtr<ServerConnection>& connection : connections)
            if (connection->hasOutput()) pending.push_back(connection);
    }
    // Since when each queue has moved no byte.
    std::vector<int64_t> still_since(pending.size(), steadyMilliseconds());
    while (!pending.empty() && !abandoned.load()) {
        WinSock::SocketSet writable;
        FD_ZERO(&writable);
        for (const KorBase::StrongPtr<ServerConnection>& connection : pending)
            FD_SET(connection->getNetHandle(), &writable);
        WinSock::timeval wait = kQueuedReplyWait;
        if (WinSock::SelectSockets(nullptr, &writable, nullptr, &wait) == SOCKET_ERROR) return;
        const int64_t now = steadyMilliseconds();
        for (size_t i = 0; i < pending.size();) {
            ZELNetConnection& connection = *pending[i];
            const uint64_t before = connection.queuedBytes();
            const bool failed =
                FD_ISSET(connection.getNetHandle(), &writable) && connection.flushOutput() != 0;
            if (connection.queuedBytes() != before) still_since[i] = now;
            if (failed || !connection.hasOutput() || connection.heldOutputFor(now - still_since[i])) {
                // Done, or its peer is stuck: the stop closes it.
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                still_since.erase(still_since.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
}

void ZELNetReactor::relieveSpentBudget(LoopState& ioState) {
    const int64_t now = steadyMilliseconds();
    const ZELNetConnection* largest = nullptr;
    uint64_t most = 0;
    bool starved = false;
    // What messages hold; queued replies hold the rest, and go out or are
    // closed by their own time limits.
    const uint64_t replies = context.budget->replies().charged();
    const uint64_t charged = context.budget->charged();
    const uint64_t inputs = charged > replies ? charged - replies : 0;
    sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET) {
        if (ioConnection.starvedFor(now, kSpentBudgetGraceMs) &&
            !finishesOnceRepliesAreOut(ioConnection, inputs))
            starved = true;
        const uint64_t held = ioConnection.partialHolding();
        if (held > most) {
            most = held;
            largest = &ioConnection;
        }
        return Sweep::Skip;
    });
    if (!starved || largest == nullptr) return;
    ioState.connection_count -=
        sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET) {
            // The others wait a while longer for what the close gives back.
            ioConnection.waitLongerForBudget(now);
            if (&ioConnection != largest) return Sweep::Skip;
            ioConnection.closeFor(
                CloseReason::LargestHolderOfSpentBudget,
                std::to_string(most) + " bytes held, the budget " + std::to_string(context.budget->limit()));
            countClose(ioState, ioConnection, &ZELNetThreadCounters::closed_budget);
            return Sweep::Remove;
        });
}

bool ZELNetReactor::finishesOnceRepliesAreOut(ZELNetConnection& ioConnection, uint64_t iInputs) {
    const uint64_t announced = ioConnection.announcedInput();
    const uint64_t held = ioConnection.inputHeld();
    const uint64_t needed = announced > held ? announced - held : 0;
    return iInputs + needed <= context.budget->largestHolder();
}

int ZELNetReactor::closeOverdueConnections(LoopState& ioState) {
    const int64_t now_ms = steadyMilliseconds();
    const KorDataType::DateTime now = KorDataType::DateTime::NowUTC();
    const uint32_t deadline_ms = context.limits.message_deadline_ms;
    const uint64_t min_rate =
        context.limits.message_min_rate != 0 ? context.limits.message_min_rate : kDefaultMessageMinRate;
    return sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET iSocket) {
        if (!ioConnection.answersForItsTime()) return Sweep::Skip;
        std::string detail;
        if (ioConnection.messageOverdue(now_ms, deadline_ms, min_rate, &detail)) {
            ioConnection.closeFor(CloseReason::MessagePastDeadline, detail);
            countClose(ioState, ioConnection, &ZELNetThreadCounters::closed_deadline);
            return Sweep::Remove;
        }
        if (!ioConnection.isQuietFor(context.limits.idle_timeout_seconds, now)) return Sweep::Skip;
        ioConnection.Close();
        countClose(ioState, ioConnection, &ZELNetThreadCounters::closed_idle);
        NET_LOG_MESSAGE(Error, "Closing idle connetion. socket = %1", iSocket);
        return Sweep::Remove;
    });
}

void ZELNetReactor::closeAllConnections() {
    loop_thread.checkCallerOrDie("ZELNetReactor::closeAllConnections");
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    for (KorBase::StrongPtr<ServerConnection>& connection : connections) {
        // One its host closed, or whose close was counted, has had its end told already.
        const bool untold = !connection->close_counted && connection->IsConnected();
        connection->closeNow();
        connection->close_counted = true;
        if (untold) tellClose(*connection, E_ZEL_CONNECTION_CLOSED);
    }
    admissions.clear();
    connections.clear();
}

int ZELNetReactor::connectionCount() {
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    return static_cast<int>(connections.size());
}
