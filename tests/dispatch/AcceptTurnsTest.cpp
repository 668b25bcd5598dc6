// How a thread that gives the accept token back calls another thread to it.
#include <gtest/gtest.h>

#include "AcceptTurns.h"
#include "ServerTestSupport.h"

namespace r7test {
namespace {

using Handover = AcceptTurns::Handover;

class AcceptTurnsTest : public ServerTest {
protected:
    // Whether the bell rang: select on it returns it as readable, and the
    // ring is read away (which also ends the seat's wait).
    static bool Rang(AcceptTurns& turns, AcceptTurns::Seat& seat, SOCKET bell) {
        WinSock::SocketSet ready;
        FD_ZERO(&ready);
        FD_SET(bell, &ready);
        WinSock::timeval no_wait{0, 0};
        const bool rang = WinSock::SelectSockets(&ready, nullptr, nullptr, &no_wait) == 1;
        turns.stopWaiting(seat, ready);
        return rang;
    }
};

TEST_F(AcceptTurnsTest, TheLeastLoadedWaitingSeatIsCalledAndRungOnce) {
    // Catches a pass that calls the thread giving the token back, a loaded
    // thread before a lighter one, a seat that is not waiting, the same
    // seat twice, or a caller that may take the token ahead of the called.
    AcceptTurns turns;
    AcceptTurns::Seat from, busy, light, away;
    for (AcceptTurns::Seat* seat : {&from, &busy, &light, &away}) turns.join(*seat);
    const SOCKET from_bell = turns.wait(from, 5);
    const SOCKET busy_bell = turns.wait(busy, 40);
    const SOCKET light_bell = turns.wait(light, 3);
    const SOCKET away_bell = turns.wait(away, 1);
    for (SOCKET bell : {from_bell, busy_bell, light_bell, away_bell}) ASSERT_NE(bell, INVALID_SOCKET);
    // In Dispatch, not in select: not to be rung.
    ASSERT_FALSE(Rang(turns, away, away_bell));

    ASSERT_EQ(turns.passOn(from), Handover::Called);
    EXPECT_FALSE(turns.mayTry(from));
    EXPECT_TRUE(turns.mayTry(light));
    // A datagram on loopback is there at once, but poll for it anyway.
    EXPECT_TRUE(WaitFor([&] { return Rang(turns, light, light_bell); }));
    EXPECT_FALSE(Rang(turns, from, from_bell));
    EXPECT_FALSE(Rang(turns, busy, busy_bell));
    EXPECT_FALSE(Rang(turns, away, away_bell));
    turns.answer(light);
    EXPECT_TRUE(turns.mayTry(from));
    for (AcceptTurns::Seat* seat : {&from, &busy, &light, &away}) turns.leave(*seat);
}

TEST_F(AcceptTurnsTest, ABusyLighterSeatHasTheNextTryForAMoment) {
    // Catches a holder that keeps taking the token back while every other
    // thread is busy dispatching, or a reservation that never runs out and
    // leaves the listening socket unwatched.
    AcceptTurns turns;
    AcceptTurns::Seat from, lighter, heavier;
    for (AcceptTurns::Seat* seat : {&from, &lighter, &heavier}) turns.join(*seat);
    from.load = 10;
    lighter.load = 4;
    heavier.load = 12;
    ASSERT_EQ(turns.passOn(from), Handover::Reserved);
    EXPECT_TRUE(turns.mayTry(lighter));
    EXPECT_FALSE(turns.mayTry(from));
    EXPECT_TRUE(WaitFor([&] { return turns.mayTry(from) && turns.mayTry(heavier); }));

    // Nobody lighter than the holder: it may go on.
    from.load = 2;
    EXPECT_EQ(turns.passOn(from), Handover::Nobody);
    for (AcceptTurns::Seat* seat : {&from, &lighter, &heavier}) turns.leave(*seat);
}

TEST_F(AcceptTurnsTest, SeatsLeaveWithTheirBellsClosed) {
    // Catches a bell left open after its thread's loop ended, or a pass
    // that rings a seat that has left.
    HandleBaseline handles;
    {
        AcceptTurns turns;
        AcceptTurns::Seat from, gone;
        turns.join(from);
        turns.join(gone);
        ASSERT_NE(turns.wait(gone, 0), INVALID_SOCKET);
        turns.leave(gone);
        EXPECT_EQ(turns.passOn(from), Handover::Nobody);
        turns.leave(from);
    }
    EXPECT_TRUE(handles.Unchanged());
}

TEST_F(AcceptTurnsTest, OnlyTheTurnsCanRingABell) {
    // Catches a bell that takes datagrams from any sender: another process
    // could ring it, or keep its thread busy reading what it sends.
    AcceptTurns turns;
    AcceptTurns::Seat from, waiting;
    turns.join(from);
    turns.join(waiting);
    const SOCKET bell = turns.wait(waiting, 1);
    ASSERT_NE(bell, INVALID_SOCKET);
    sockaddr_in bell_address{};
    int length = sizeof bell_address;
    ASSERT_EQ(getsockname(bell, reinterpret_cast<sockaddr*>(&bell_address), &length), 0);
    sockaddr_in stranger_address{};
    const SOCKET stranger = MakeBoundUdpSocket(&stranger_address);
    ASSERT_NE(stranger, INVALID_SOCKET);
    const char intrusion = 7;
    ASSERT_EQ(sendto(stranger, &intrusion, 1, 0, reinterpret_cast<const sockaddr*>(&bell_address),
                     sizeof bell_address),
              1);
    closesocket(stranger);

    // Loopback delivers at once and in order: a bell that took the stranger's
    // datagram would read it before the ring.
    ASSERT_EQ(turns.passOn(from), Handover::Called);
    ASSERT_TRUE(WaitFor([&] {
        WinSock::SocketSet ready;
        FD_ZERO(&ready);
        FD_SET(bell, &ready);
        WinSock::timeval no_wait{0, 0};
        return WinSock::SelectSockets(&ready, nullptr, nullptr, &no_wait) == 1;
    }));
    char first = 0;
    ASSERT_EQ(recv(bell, &first, 1, 0), 1);
    EXPECT_EQ(first, 1) << "the bell took a stranger's datagram";
    turns.leave(waiting);
    turns.leave(from);
}

}  // namespace
}  // namespace r7test
