// Internal: the network threads' turns at the listening socket: the accept token, its rota, the pause when
// descriptors run out.
#pragma once

#include <atomic>

#include "AcceptTurns.h"
#include "Semaphore.h"
#include "WinSock.h"

// One thread at a time holds the token (accept_new_connection_mutex) and
// watches the listening socket; a thread with room for more connections
// tries for it on each pass, one without connections waits for it. After an
// accept the holder gives it back at once and calls another thread to it
// (AcceptTurns), so a thread that then dispatches for long delays nobody but
// itself. Shared by the network threads of one server; the server owns it.
class Acceptor {
public:
    using Seat = AcceptTurns::Seat;

    // One network thread's turn during one pass of its loop, on the loop's
    // stack: a token it took goes back when the turn ends, whatever path the
    // pass takes.
    class Turn {
    public:
        // iLoad: the thread's connections now, which the rota compares.
        Turn(Acceptor& ioAcceptor, Seat& ioSeat, int iLoad);
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // For a thread with room for more connections: true when it
        // holds the token, and iListening is then in ioWorking. Without
        // connections the thread waits for the token; with some it only
        // tries, and a miss puts its bell in ioWorking instead.
        bool tryToListen(SOCKET iListening, WinSock::SocketSet& ioWorking);
        // The select time-out: iUsual, or a short one after this thread's
        // seat called another thread, which may not come.
        const WinSock::timeval* selectTimeout(const WinSock::timeval* iUsual);
        // Once select has returned iReady (iResult sockets): a ring is read;
        // a thread rung while other input arrived goes to dispatch and
        // passes the call on instead of holding the others back.
        void selected(const WinSock::SocketSet& iReady, int iResult);
        // Accepts the connection waiting on iListening (the token is held),
        // gives the token back and calls another thread to it, and pauses
        // when descriptors or memory ran out. The new socket and its peer,
        // or INVALID_SOCKET. While more wait in the backlog, the thread has
        // room (iRoom: connections it may still take, this one included)
        // and the turn has taken fewer than kBatch, the token stays held
        // instead and the caller accepts again: a burst then waits for a
        // few turns, not for one pass of some thread per client.
        SOCKET accept(SOCKET iListening, sockaddr_storage& oPeer, int iRoom);
        // iPassOn: call another thread to the token (after an accept, or when
        // this thread stops). Nothing happens when the token is not held.
        void giveBack(bool iPassOn);
        bool held() const { return token.Held(); }

    private:
        // The most accepts of one turn: few enough that clients arriving
        // together still spread over the threads.
        static constexpr int kBatch = 16;

        // A try (true: taken); a thread that misses watches its bell.
        bool tryForToken(WinSock::SocketSet& ioWorking);
        static bool backlogHoldsMore(SOCKET iListening);

        Acceptor& acceptor;
        Seat& seat;
        const int load;
        // Accepts of this turn so far.
        int accepted = 0;
        KorSynch::Semaphore::SmartLock token;
        WinSock::timeval soon{0, 0};
    };

    Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // A network thread's loop joins once it starts and leaves once it ends
    // (or the thread that stops the server leaves for a thread left behind
    // in the host's code).
    void join(Seat& ioSeat) { turns.join(ioSeat); }
    void leave(Seat& ioSeat) { turns.leave(ioSeat); }

private:
    // After the token went back: a pause when accept failed for lack of
    // descriptors or memory (0: it succeeded, which ends such a shortage).
    void backOffWhenOutOfResources(int iAcceptError);
    // Calls another thread to the free token; iFrom's thread then looks
    // again soon, in case the one called does not come.
    void passOn(Seat& ioFrom);

    KorSynch::SemaphorePtr accept_new_connection_mutex;
    AcceptTurns turns;
    // A shortage of descriptors or memory at accept, reported once: by the
    // first thread that meets it, until an accept succeeds again.
    std::atomic<bool> accept_shortage;
};
