// Internal: calls a network thread that waits in select to its turn at the accept token.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "CriticalSection.h"
#include "WinSock.h"

// A thread with connections cannot block on the accept token: it must go on
// watching its connections. When the holder gives the token back and no
// thread is blocked for it, the holder rings the bell of the least loaded
// thread waiting in select, which then takes the token, so the listening
// socket is watched again at once and connections spread over the threads.
// When nobody waits in select but a busy thread has fewer connections, the
// next try is kept for that one a moment. Either call runs out after a
// moment, and the holder looks again then: a called thread that is slow to
// come never keeps the others from the token.
// The bell is a loopback datagram socket connected to its own address, so
// that it takes datagrams from itself only; the waiting thread watches it in
// the slot the listening socket would take, made the first time it waits.
// Safe to call from the network threads and from the thread that stops the
// server (leave).
class AcceptTurns {
public:
    // One network thread's place, on its own stack for one run of its loop.
    struct Seat {
        // Written under the lock by the seat's own thread (its first wait)
        // and by whichever thread makes it leave: the loop's own at its end,
        // or the stopping thread for a thread left behind in the host's code.
        SOCKET bell = INVALID_SOCKET;
        // No bell could be made: the thread only tries for the token.
        bool bell_failed = false;
        std::atomic<bool> waiting{false};
        std::atomic<int> load{0};
        // After this seat called another one: how soon (microseconds) its
        // thread looks again, in case the call is not answered. The seat's
        // own thread only.
        int look_again_microseconds = 0;
    };

    enum class Handover {
        Nobody,    // the caller may take the token again
        Called,    // a thread waiting in select was rung: look again when the call runs out
        Reserved,  // kept for a busier, less loaded thread: look again soon
    };
    // How long a reservation for a busy thread holds.
    static constexpr int kReservationMicroseconds = 2000;
    // How long a rung thread has to come for the token; past that any
    // thread may take it, so one that is slow to be scheduled or was rung
    // as it went to dispatch delays nobody but itself.
    static constexpr int kCallMicroseconds = 50000;

    AcceptTurns();
    AcceptTurns(const AcceptTurns&) = delete;
    AcceptTurns& operator=(const AcceptTurns&) = delete;

    void join(Seat& ioSeat);
    // Leaves the rota and closes the bell.
    void leave(Seat& ioSeat);
    // Marks the seat as waiting in select with iLoad connections; the bell to
    // watch, or INVALID_SOCKET when it has none (nothing is marked then).
    SOCKET wait(Seat& ioSeat, int iLoad);
    // Once the select that watched the bell has returned; reads a ring
    // when the bell is in the ready set, and returns whether it rang.
    bool stopWaiting(Seat& ioSeat, const WinSock::SocketSet& iReady);
    // Called after the token was given back and nobody was blocked for it,
    // with iFrom's load up to date: keeps the token's next try for the least
    // loaded seat waiting in select other than iFrom, and rings it; or else
    // for the least loaded busy seat with fewer connections than iFrom.
    Handover passOn(const Seat& iFrom);
    // Whether the seat may try for the token now: no other seat was called
    // to it, or the call ran out. The called seat's own try (made or not)
    // ends the call.
    bool mayTry(const Seat& iSeat) const;
    void answer(const Seat& iSeat);

private:
    bool makeBell(Seat& ioSeat);
    Seat* leastLoaded(const Seat& iFrom, bool iWaiting, int iBelow) R7NET_REQUIRES(*lock);
    static bool ring(const Seat& iSeat);
    void call(const Seat& iSeat, int iMicroseconds) R7NET_REQUIRES(*lock);

    KorSynch::CriticalSectionPtr lock;
    std::vector<Seat*> seats R7NET_GUARDED_BY(*lock);
    // The seat called last, until it tries for the token or the call runs
    // out: a thread that gave the token back and finds it still free on its
    // next pass must not take it ahead of the one it called, which may need
    // a moment to be scheduled.
    std::atomic<const Seat*> called;
    // When the call runs out (steady clock, in nanoseconds).
    std::atomic<int64_t> called_until;
    // Where the next search begins, so that equally loaded seats take turns.
    size_t next_seat R7NET_GUARDED_BY(*lock);
};
