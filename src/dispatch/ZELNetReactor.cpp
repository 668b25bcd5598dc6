#include "ZELNetReactor.h"

#include "BufferedPass.h"
#include "CloseCounters.h"
#include "ConnectionSettings.h"
#include "DateTime.h"
#include "KorRegistry.h"
#include "NetLog.h"
#include "PeerText.h"
#include "Process.h"
#include "ProxyHeader.h"
#include "ReadablePass.h"
#include "SelectErrors.h"
#include "SteadyMilliseconds.h"
#include "ThreadCounting.h"
#include "TlsSession.h"
#include "ZELNetCloseObserver.h"
#include "ZELNetDispatcher.h"
#include "ZELThread.h"

namespace {

// How often late messages and quiet connections are looked for, and so the
// longest select while a deadline or idle seconds are set.
constexpr int64_t kOverdueCheckMs = 1000;
constexpr WinSock::timeval kOverdueCheckWait{1, 0};
// What a message's sender is granted beside the deadline when the host set none.
constexpr uint64_t kDefaultMessageMinRate = 65536;
// How long a thread waits while every socket waits for memory.
constexpr unsigned int kMemoryRetryMs = 10;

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

int ZELNetReactor::Run() {
    loop_thread.enter();
    LoopState state(max_connections);
    std::unique_ptr<ReactorPass> pass = makePass();
    if (context.limits.message_deadline_ms != 0 || context.limits.idle_timeout_seconds != 0)
        state.timeout = kOverdueCheckWait;
    ZELThread* thread = nullptr;
    if (GetThread(&thread) != 0) thread = nullptr;
    if (thread != nullptr) thread->SetThreadInfoHandle(&state.info);
    state.info.SetNetThreadInfo(NET_THREAD_STARTING, 0, 0, 0, 0);
    joinAcceptor(state);
    state.growth.join(context.growth.get());

    while (runPass(state, *pass)) {
    }
    pass->finish();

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

std::unique_ptr<ReactorPass> ZELNetReactor::makePass() {
    if (buffersInput()) return std::make_unique<BufferedPass>(*this);
    return std::make_unique<ReadablePass>(*this);
}

bool ZELNetReactor::runPass(LoopState& ioState, ReactorPass& ioPass) {
    // Before anything of the server is touched: a released thread that
    // outlived its server must not reach it.
    if (isCanceled()) return false;
    closeIdleNowAndThen(ioState);
    ioState.growth.noteConnections(ioState.connection_count, max_connections);

    Acceptor::Turn turn(*context.acceptor, ioState.seat, ioState.connection_count);
    if (isCanceled()) return false;
    // The state's own sets, so that a pass reuses their room.
    ioState.working = ioState.watched;
    FD_ZERO(&ioState.writable);
    ioPass.holdBack(ioState);
    const bool listening = takeTurn(ioState, turn, ioState.working);
    if (listening && (isCanceled() || retiresIdle(ioState))) {
        turn.giveBack(true);
        return false;
    }
    if (ioState.connection_count <= 0 && !listening) return false;

    ioState.info.SetNetThreadInfo(listening ? NET_THREAD_LISTENING_WITH_ACCEPT : NET_THREAD_LISTENING,
                                  ioState.connection_count, 0, 0, 0);
    const ReactorPass::Select select = ioPass.select(ioState, turn);
    int error = 0;
    const int result = selectFor(ioState, select, &error);
    turn.selected(ioState.working, result);
    if (result == SOCKET_ERROR) {
        turn.giveBack(false);
        WSASetLastError(error);
        handleSelectFailure(ioState, ioState.working);
        return true;
    }
    if (result == 0) {
        turn.giveBack(false);
        // A balancer's header has a deadline of its own; the select left
        // the sets empty.
        if (!select.scans_quiet && ioState.headers_pending == 0) return true;
    } else {
        acceptPending(ioState, turn, ioState.working);
    }
    ioPass.scan(ioState);
    return true;
}

int ZELNetReactor::selectFor(LoopState& ioState, const ReactorPass::Select& iSelect, int* oError) {
    if (!iSelect.selects) {
        if (iSelect.sleeps) KorBase::Sleep(kMemoryRetryMs);
        return 0;
    }
    const int result = WinSock::SelectSockets(&ioState.working, iSelect.writes ? &ioState.writable : nullptr,
                                              nullptr, iSelect.timeout);
    *oError = result == SOCKET_ERROR ? WSAGetLastError() : 0;
    return result;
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
    const int64_t now = SteadyMilliseconds();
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
                                             SteadyMilliseconds())) {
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
    countClose(ioState, ioConnection, CloseCounterOf(iReason));
    --ioState.connection_count;
    return Sweep::Remove;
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
        ContinueAdmission(*context.access, iSocket, iReadable, SteadyMilliseconds(), peer, it->second);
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
        // Idle: nothing is queued, but a host thread's write may wait on
        // the peer, and the socket must close now, as the connection leaves.
        ioConnection.closeNow();
        NET_LOG_MESSAGE(Error, "Closing idle connetion. socket = %1", iSocket);
        if (untold) tellClose(ioConnection, E_ZEL_TIMEOUT);
        return Sweep::Remove;
    });
}

int ZELNetReactor::closeOverdueConnections(LoopState& ioState) {
    const int64_t now_ms = SteadyMilliseconds();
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
        ioConnection.closeNow();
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
