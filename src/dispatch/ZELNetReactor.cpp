#include "ZELNetReactor.h"

#include "ConnectionTimeOuts.h"
#include "DateTime.h"
#include "NetLog.h"
#include "Process.h"
#include "ZELNetDispatcher.h"
#include "ZELNetServerI.h"
#include "ZELThread.h"

namespace {

// Distinct socket numbers of one walk over a thread's connections, of
// which there are at most 64: no allocation on a pass.
class SocketNumbers {
public:
    void insert(SOCKET iSocket) {
        if (!contains(iSocket) && count_ < kCapacity) numbers_[count_++] = iSocket;
    }
    bool contains(SOCKET iSocket) const {
        for (int i = 0; i < count_; ++i)
            if (numbers_[i] == iSocket) return true;
        return false;
    }
    const SOCKET* begin() const { return numbers_; }
    const SOCKET* end() const { return numbers_ + count_; }

private:
    static constexpr int kCapacity = FD_SETSIZE;
    SOCKET numbers_[kCapacity];
    int count_ = 0;
};

constexpr WinSock::timeval kLookAgainSoon{0, AcceptTurns::kReservationMicroseconds};

// A receive or send that has waited this long when the server stops waits
// on a peer that stalled, not on a transfer under way.
constexpr unsigned int kHeldByPeerMs = 1000;
// The pause after an accept that failed for lack of descriptors or memory.
constexpr unsigned int kAcceptBackOffMs = 100;

bool isTransientSelectError(int iError) {
    switch (iError) {
        case WinSock::WSAEWOULDBLOCK:
        case WinSock::WSAENOBUFS:
        case WinSock::WSAETIMEDOUT:
        case WinSock::WSAEDISCON:
        case WinSock::WSATRY_AGAIN:
            return true;
        default:
            return false;
    }
}

}  // namespace

ZELNetReactor::ZELNetReactor(ZELNetServerI* iServer)
    : server(iServer),
      connections(),
      max_connections(64),
      connections_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_REACTOR_CONNECTIONS)),
      dispatching(nullptr),
      dispatching_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)),
      // Never held with connections_lock; the accept turns' leaf lock is
      // taken under it.
      server_link_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_REACTOR_CONNECTIONS)),
      abandoned(false),
      joined_seat(nullptr),
      listen_socket(iServer != nullptr ? iServer->getSocket() : INVALID_SOCKET) {
    if (server != nullptr) server->registerReactor(this);
}

ZELNetReactor::~ZELNetReactor() = default;

int ZELNetReactor::Run() {
    if (server == nullptr) return 0;
    LoopState state;
    state.dispatcher = server->getDispatcher();
    listen_socket = server->getSocket();
    state.protocol_type = server->getProtocolType();

    ZELThread* thread = nullptr;
    if (GetThread(&thread) != 0) thread = nullptr;
    if (thread != nullptr) thread->SetThreadInfoHandle(&state.info);
    state.info.SetNetThreadInfo(NET_THREAD_STARTING, 0, 0, 0, 0);
    joinServer(state);

    while (runPass(state)) {
    }

    const bool still_serving = leaveServer(state);

    // The record dies with this frame: the pool must not copy it afterwards.
    if (thread != nullptr) thread->SetThreadInfoHandle(nullptr);
    // A thread released while the server goes on serving would otherwise
    // leave its clients connected to nobody until stop. The datagram
    // connection wraps the server's own socket and is left to stop.
    if (still_serving && !ZELIsDatagramProtocol(state.protocol_type)) closeAllConnections();
    return 0;
}

void ZELNetReactor::joinServer(LoopState& ioState) {
    // One thread serves a datagram endpoint: it has nobody to pass on to.
    if (ZELIsDatagramProtocol(ioState.protocol_type)) return;
    ioState.turns = server->acceptTurns();
    KorSynch::CriticalSection::SmartLock lock(*server_link_lock);
    ioState.turns->join(ioState.seat);
    joined_seat = &ioState.seat;
}

bool ZELNetReactor::leaveServer(LoopState& ioState) {
    KorSynch::CriticalSection::SmartLock lock(*server_link_lock);
    if (abandoned.load()) return false;
    if (ioState.turns != nullptr) ioState.turns->leave(ioState.seat);
    joined_seat = nullptr;
    return server->isStarted();
}

void ZELNetReactor::abandonServer() {
    KorSynch::CriticalSection::SmartLock lock(*server_link_lock);
    abandoned = true;
    // Left on the thread's behalf: the turns would otherwise keep a seat
    // that dies with the thread, and its bell.
    if (joined_seat != nullptr) server->acceptTurns()->leave(*joined_seat);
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
    if (ioState.pass_counter == 20) {
        ioState.connection_count -= closeIdleConnections(ioState.watched);
        ioState.pass_counter = 0;
    } else {
        ++ioState.pass_counter;
    }

    // Whatever path the pass takes, a token it took goes back with it.
    KorSynch::Semaphore::SmartLock token(server->acceptToken());
    if (isCanceled()) return false;

    WinSock::fd_set working = ioState.watched;
    bool held = false;
    ioState.seat.load.store(ioState.connection_count, std::memory_order_relaxed);
    if (ioState.connection_count < max_connections) {
        int taken = 0;
        if (ioState.connection_count > 0) {
            taken = tryForToken(ioState, token, working);
        } else {
            ioState.info.SetNetThreadInfo(NET_THREAD_WAITING_FOR_ACCEPT, 0, 0, 0, 0);
            if (ioState.turns != nullptr) ioState.turns->answer(ioState.seat);
            taken = token.WaitForeverForResource();
        }
        if (taken == 1) {
            if (isCanceled()) {
                giveTokenBack(ioState, token, true);
                return false;
            }
            FD_SET(listen_socket, &working);
            held = true;
        }
    }
    if (ioState.connection_count <= 0 && !held) return false;

    ioState.info.SetNetThreadInfo(held ? NET_THREAD_LISTENING_WITH_ACCEPT : NET_THREAD_LISTENING,
                                  ioState.connection_count, 0, 0, 0);
    // After keeping the token for a busy thread, this one looks again soon
    // in case that thread does not come for it.
    const WinSock::timeval* timeout = ioState.look_again_soon ? &kLookAgainSoon : &ioState.timeout;
    ioState.look_again_soon = false;
    const int result = WinSock::select(0, &working, nullptr, nullptr, timeout);
    const int error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
    if (ioState.turns != nullptr && !held) ioState.turns->stopWaiting(ioState.seat, working);
    if (result == 0) {
        giveTokenBack(ioState, token, false);
    } else if (result == SOCKET_ERROR) {
        giveTokenBack(ioState, token, false);
        WSASetLastError(error);
        handleSelectFailure(ioState, working);
    } else if (ZELIsDatagramProtocol(ioState.protocol_type)) {
        udpPass(ioState, working, token);
    } else {
        streamPass(ioState, working, token);
    }
    return true;
}

int ZELNetReactor::tryForToken(LoopState& ioState, KorSynch::Semaphore::SmartLock& ioToken,
                               WinSock::fd_set& ioWorking) {
    if (ioState.turns == nullptr) return ioToken.WaitForResource(1);
    // Marked as waiting before the try: a holder that gives the token back
    // after the try fails then sees this thread and rings its bell.
    const SOCKET bell = ioState.turns->wait(ioState.seat, ioState.connection_count);
    if (ioState.turns->mayTry(ioState.seat)) {
        const int taken = ioToken.WaitForResource(1);
        ioState.turns->answer(ioState.seat);
        if (taken == 1) {
            ioState.seat.waiting = false;
            return 1;
        }
    }
    if (bell != INVALID_SOCKET) FD_SET(bell, &ioWorking);
    return 0;
}

void ZELNetReactor::giveTokenBack(LoopState& ioState, KorSynch::Semaphore::SmartLock& ioToken, bool iPassOn) {
    if (!ioToken.Held()) return;
    ioToken.ReleaseResource();
    // A thread blocked for the token has it now. Otherwise, after an accept
    // (the next one should go to another thread; this one may have reached
    // its 64) or when this thread stops, one waiting in select is called,
    // or the listening socket would go unwatched until some select ends.
    // Any other pass takes the token again on the next one.
    if (iPassOn && ioState.turns != nullptr && server->acceptToken()->Available() > 0)
        ioState.look_again_soon = ioState.turns->passOn(ioState.seat) == AcceptTurns::Handover::Reserved;
}

void ZELNetReactor::handleSelectFailure(LoopState& ioState, const WinSock::fd_set& iWorking) {
    const int error = WSAGetLastError();
    if (isTransientSelectError(error)) {
        NET_LOG_MESSAGE(Trace, "socket select() error, error code = %1 - continue", error);
    } else if (error == WinSock::WSAENOTSOCK) {
        // The usual sign of connections closed outside the loop.
        ioState.connection_count -= handleSelectError(true, iWorking, ioState.watched);
    } else {
        NET_LOG_MESSAGE(Error, "socket select() error, error code = %1 - close all error socket", error);
        ioState.connection_count -= handleSelectError(false, iWorking, ioState.watched);
    }
}

void ZELNetReactor::streamPass(LoopState& ioState, const WinSock::fd_set& iWorking,
                               KorSynch::Semaphore::SmartLock& ioToken) {
    SOCKET accepted = INVALID_SOCKET;
    int accept_error = 0;
    // A thread released while it waited in select leaves the new connection
    // in the backlog for a thread that will serve it.
    if (FD_ISSET(listen_socket, &iWorking) && !isCanceled()) {
        ioState.info.SetNetThreadInfo(NET_THREAD_NEW_CONNECTION, ioState.connection_count, 0, 0, 0);
        accepted = WinSock::accept(listen_socket, reinterpret_cast<sockaddr*>(ioState.address),
                                   &ioState.address_length);
        accept_error = accepted == INVALID_SOCKET ? WSAGetLastError() : 0;
        NET_LOG_MESSAGE(Trace, "New connection request acepted. socket = %1", accepted);
    }
    // Another thread may take over listening while this one dispatches.
    giveTokenBack(ioState, ioToken, FD_ISSET(listen_socket, &iWorking));
    if (FD_ISSET(listen_socket, &iWorking)) backOffWhenOutOfResources(accept_error);
    if (accepted != INVALID_SOCKET &&
        adoptConnection(accepted, reinterpret_cast<const sockaddr*>(ioState.address), ioState.watched))
        ++ioState.connection_count;
    dispatchScan(ioState, iWorking);
}

void ZELNetReactor::backOffWhenOutOfResources(int iAcceptError) {
    if (iAcceptError != WinSock::WSAEMFILE && iAcceptError != WinSock::WSAENOBUFS) {
        if (iAcceptError == 0) server->endAcceptShortage();
        return;
    }
    // The connection stays in the backlog and the listening socket readable,
    // so without a pause every pass would fail the same accept at once.
    if (server->beginAcceptShortage())
        NET_LOG_MESSAGE(Warning,
                        "accept() failed for lack of descriptors or memory, error code = %1 - backing off",
                        iAcceptError);
    KorBase::Sleep(kAcceptBackOffMs);
}

bool ZELNetReactor::adoptConnection(SOCKET iSocket, const sockaddr* iAddress, WinSock::fd_set& ioWatched) {
    KorBase::StrongPtr<ZELNetConnection> connection;
    try {
        connection.reset(new ZELNetConnection(iSocket, iAddress, ZEL_PROTOCOL_TCP));
        ApplyRegistryTimeOuts(*connection);
    } catch (...) {
        // The connection's set-up may throw from the registry; the socket
        // would otherwise stay open with nobody to close it.
        WinSock::closesocket(iSocket);
        NET_LOG_ID_MESSAGE(Error, ZEL_UNKNOWN_EXCEPTION_CAUGHT, u"ZELNetReactor", u"Run");
        return false;
    }
    FD_SET(iSocket, &ioWatched);
    {
        KorSynch::CriticalSection::SmartLock lock(*connections_lock);
        connections.push_back(connection);
    }
    NET_LOG_MESSAGE(Trace, "New connection created. connection = %1, socket = %2",
                    static_cast<const void*>(connection.get()), iSocket);
    return true;
}

template <typename Judge>
int ZELNetReactor::sweepConnections(WinSock::fd_set& ioWatched, Judge iJudge) {
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    SocketNumbers kept;
    SocketNumbers removed;
    int taken_out = 0;
    for (ConnectionList::iterator it = connections.begin(); it != connections.end();) {
        ZELNetConnection& connection = **it;
        const SOCKET s = connection.getNetHandle();
        const Sweep verdict = s == listen_socket ? Sweep::Skip : iJudge(connection, s);
        if (verdict == Sweep::Remove) {
            removed.insert(s);
            it = connections.erase(it);
            ++taken_out;
            continue;
        }
        if (verdict == Sweep::Keep) kept.insert(s);
        ++it;
    }
    // A socket leaves the watched set only when no kept connection uses
    // the same number.
    for (SOCKET s : removed)
        if (!kept.contains(s)) FD_CLR(s, &ioWatched);
    return taken_out;
}

void ZELNetReactor::dispatchScan(LoopState& ioState, const WinSock::fd_set& iWorking) {
    int ordinal = 0;
    const int total = ioState.connection_count;
    sweepConnections(ioState.watched, [&](ZELNetConnection& ioConnection, SOCKET iSocket) {
        if (!FD_ISSET(iSocket, &iWorking)) return Sweep::Skip;
        // The dispatcher may be gone with the server.
        if (abandoned.load()) return Sweep::Skip;
        ++ordinal;
        ioState.info.SetNetThreadInfo(NET_THREAD_PROCESSING_INPUT, ioState.connection_count, ordinal,
                                      static_cast<int32_t>(iSocket), total);
        setDispatching(&ioConnection);
        const int result = ioState.dispatcher->Dispatch(&ioConnection);
        setDispatching(nullptr);
        if (result == 0) return Sweep::Keep;
        NET_LOG_MESSAGE(Trace, "Dispatch error, closing connection. socket = %1, error = %2", iSocket,
                        result);
        ioConnection.Close();
        --ioState.connection_count;
        return Sweep::Remove;
    });
}

void ZELNetReactor::setDispatching(ZELNetConnection* iConnection) {
    KorSynch::CriticalSection::SmartLock lock(*dispatching_lock);
    dispatching = iConnection;
}

void ZELNetReactor::interruptDispatch() {
    // The list keeps the connection alive while it is marked: the mark is
    // cleared before the connection can leave the list.
    KorSynch::CriticalSection::SmartLock lock(*dispatching_lock);
    // A thread busy in the host's own code is let finish and its reply go out.
    if (dispatching != nullptr && dispatching->heldByPeerFor(kHeldByPeerMs))
        shutdown(dispatching->getNetHandle(), SD_BOTH);
}

void ZELNetReactor::udpPass(LoopState& ioState, const WinSock::fd_set& iWorking,
                            KorSynch::Semaphore::SmartLock& ioToken) {
    if (!FD_ISSET(listen_socket, &iWorking) || !server->isStarted()) return;
    ioState.info.SetNetThreadInfo(NET_THREAD_NEW_CONNECTION, ioState.connection_count, 0, 0, 0);
    NET_LOG_MESSAGE(Trace, "New udp request acepted. socket = %1", listen_socket);
    giveTokenBack(ioState, ioToken, false);
    // A handle of our own keeps the connection alive through Dispatch,
    // which runs without the connection lock.
    KorBase::StrongPtr<ZELNetConnection> connection = udpConnection(ioState);
    ioState.dispatcher->Dispatch(connection.get());
}

KorBase::StrongPtr<ZELNetConnection> ZELNetReactor::udpConnection(LoopState& ioState) {
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    if (connections.empty()) {
        const sockaddr_in nobody{};
        connections.emplace_back(new ZELNetConnection(listen_socket,
                                                      reinterpret_cast<const sockaddr*>(&nobody),
                                                      static_cast<short>(ioState.protocol_type)));
        ++ioState.connection_count;
        NET_LOG_MESSAGE(Trace, "New connection created. connection handle = %1", listen_socket);
    }
    return connections.front();
}

int ZELNetReactor::handleSelectError(bool iKeepOpen, const WinSock::fd_set& iWorking,
                                     WinSock::fd_set& ioWatched) {
    return sweepConnections(ioWatched, [&](ZELNetConnection& ioConnection, SOCKET iSocket) {
        if (!FD_ISSET(iSocket, &iWorking)) return Sweep::Skip;
        if (iKeepOpen && ioConnection.IsConnected()) return Sweep::Keep;
        if (!iKeepOpen) {
            NET_LOG_MESSAGE(Trace, "select error, closing connection. socket = %1", iSocket);
            ioConnection.Close();
        }
        return Sweep::Remove;
    });
}

int ZELNetReactor::closeIdleConnections(WinSock::fd_set& ioWatched) {
    const KorDataType::DateTime now = KorDataType::DateTime::NowUTC();
    return sweepConnections(ioWatched, [&](ZELNetConnection& ioConnection, SOCKET iSocket) {
        if (!ioConnection.isIdle(now)) return Sweep::Skip;
        ioConnection.Close();
        NET_LOG_MESSAGE(Error, "Closing idle connetion. socket = %1", iSocket);
        return Sweep::Remove;
    });
}

void ZELNetReactor::closeAllConnections() {
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    for (KorBase::StrongPtr<ZELNetConnection>& connection : connections) connection->Close();
    connections.clear();
}

int ZELNetReactor::connectionCount() {
    KorSynch::CriticalSection::SmartLock lock(*connections_lock);
    return static_cast<int>(connections.size());
}
