#include "Acceptor.h"

#include "NetLog.h"
#include "Process.h"

namespace {

// The pause after an accept that failed for lack of descriptors or memory.
constexpr unsigned int kAcceptBackOffMs = 100;

}  // namespace

Acceptor::Acceptor()
    : accept_new_connection_mutex(KorSynch::CreateSemaphore(1, 100)), turns(), accept_shortage(false) {}

Acceptor::Turn::Turn(Acceptor& ioAcceptor, Seat& ioSeat, int iLoad)
    : acceptor(ioAcceptor), seat(ioSeat), load(iLoad), token(*ioAcceptor.accept_new_connection_mutex) {
    seat.load.store(iLoad, std::memory_order_relaxed);
}

bool Acceptor::Turn::tryToListen(SOCKET iListening, WinSock::SocketSet& ioWorking) {
    bool taken;
    if (load > 0) {
        taken = tryForToken(ioWorking);
    } else {
        acceptor.turns.answer(seat);
        taken = token.WaitForeverForResource() == 1;
    }
    if (taken) FD_SET(iListening, &ioWorking);
    return taken;
}

bool Acceptor::Turn::tryForToken(WinSock::SocketSet& ioWorking) {
    // Marked as waiting before the try: a holder that gives the token back
    // after the try fails then sees this thread and rings its bell.
    const SOCKET bell = acceptor.turns.wait(seat, load);
    if (acceptor.turns.mayTry(seat)) {
        // The design's short bounded attempt: one microsecond, polled off
        // the lock's cache line; the turns call this thread in when the
        // holder gives the token back, so nothing longer is needed.
        const int taken = token.WaitForResource(1);
        acceptor.turns.answer(seat);
        if (taken == 1) {
            seat.waiting = false;
            return true;
        }
    }
    if (bell != INVALID_SOCKET) FD_SET(bell, &ioWorking);
    return false;
}

const WinSock::timeval* Acceptor::Turn::selectTimeout(const WinSock::timeval* iUsual) {
    if (seat.look_again_microseconds <= 0) return iUsual;
    soon = WinSock::timeval{0, seat.look_again_microseconds};
    seat.look_again_microseconds = 0;
    return &soon;
}

void Acceptor::Turn::selected(const WinSock::SocketSet& iReady, int iResult) {
    if (held()) return;
    WinSock::SocketSet none;
    FD_ZERO(&none);
    // After a failed select the set says nothing; a ring left unread only
    // wakes the next select early.
    const bool rang = acceptor.turns.stopWaiting(seat, iResult > 0 ? iReady : none);
    if (!rang || iResult <= 1) return;
    // Rung as input arrived: the thread dispatches first, and another one
    // is called in its place.
    acceptor.turns.answer(seat);
    acceptor.passOn(seat);
}

SOCKET Acceptor::Turn::accept(SOCKET iListening, sockaddr_storage& oPeer, int iRoom) {
    int length = sizeof oPeer;
    const SOCKET socket = WinSock::accept(iListening, reinterpret_cast<sockaddr*>(&oPeer), &length);
    const int error = socket == INVALID_SOCKET ? WSAGetLastError() : 0;
    NET_LOG_MESSAGE(Trace, "New connection request acepted. socket = %1", socket);
    if (socket != INVALID_SOCKET && ++accepted < kBatch && iRoom > 1 && backlogHoldsMore(iListening))
        return socket;
    // Another thread may take over listening while this one dispatches.
    giveBack(true);
    acceptor.backOffWhenOutOfResources(error);
    return socket;
}

bool Acceptor::Turn::backlogHoldsMore(SOCKET iListening) {
    // Only the token's holder accepts: what the check sees is still there
    // for its accept, as for the one after the pass's select.
    WinSock::fd_set ready;
    FD_ZERO(&ready);
    FD_SET(iListening, &ready);
    WinSock::timeval no_wait{0, 0};
    return WinSock::select(0, &ready, nullptr, nullptr, &no_wait) == 1;
}

void Acceptor::Turn::giveBack(bool iPassOn) {
    if (!token.Held()) return;
    token.ReleaseResource();
    // After an accept (the next one should go to another thread; this one
    // may have reached its most) or when this thread stops, one waiting in
    // select is called, or the listening socket would go unwatched until
    // some select ends. Any other pass takes the token again on the next one.
    if (iPassOn) acceptor.passOn(seat);
}

void Acceptor::passOn(Seat& ioFrom) {
    // A thread blocked for the token has it now.
    if (accept_new_connection_mutex->Available() <= 0) return;
    switch (turns.passOn(ioFrom)) {
        case AcceptTurns::Handover::Called:
            ioFrom.look_again_microseconds = AcceptTurns::kCallMicroseconds;
            break;
        case AcceptTurns::Handover::Reserved:
            ioFrom.look_again_microseconds = AcceptTurns::kReservationMicroseconds;
            break;
        case AcceptTurns::Handover::Nobody:
            break;
    }
}

void Acceptor::backOffWhenOutOfResources(int iAcceptError) {
    if (iAcceptError != WinSock::WSAEMFILE && iAcceptError != WinSock::WSAENOBUFS) {
        if (iAcceptError == 0 && accept_shortage.load(std::memory_order_relaxed)) accept_shortage = false;
        return;
    }
    // The connection stays in the backlog and the listening socket readable,
    // so without a pause every pass would fail the same accept at once.
    if (!accept_shortage.exchange(true))
        NET_LOG_MESSAGE(Warning,
                        "accept() failed for lack of descriptors or memory, error code = %1 - backing off",
                        iAcceptError);
    KorBase::Sleep(kAcceptBackOffMs);
}
