// How a thread that gives the accept token back calls a thread waiting in select to it.
#include <gtest/gtest.h>

#include "AcceptTurns.h"
#include "ServerTestSupport.h"

namespace r7test {
namespace {

class AcceptTurnsTest : public ServerTest {
protected:
    // Whether the bell rang: select on it returns it as readable, and the
    // ring is read away.
    static bool Rang(AcceptTurns& turns, AcceptTurns::Seat& seat, SOCKET bell) {
        WinSock::fd_set ready;
        FD_ZERO(&ready);
        FD_SET(bell, &ready);
        WinSock::timeval no_wait{0, 0};
        const bool rang = WinSock::select(0, &ready, nullptr, nullptr, &no_wait) == 1;
        turns.stopWaiting(seat, ready);
        return rang;
    }
};

TEST_F(AcceptTurnsTest, TheLeastLoadedWaitingSeatIsRungOnce) {
    // Catches a pass that calls the thread giving the token back, a loaded
    // thread before an idle one, a seat that is not waiting, or the same
    // seat twice for one pass.
    AcceptTurns turns;
    AcceptTurns::Seat from, busy, light, away;
    for (AcceptTurns::Seat* seat : {&from, &busy, &light, &away}) turns.join(*seat);
    const SOCKET from_bell = turns.wait(from, 0);
    const SOCKET busy_bell = turns.wait(busy, 40);
    const SOCKET light_bell = turns.wait(light, 3);
    const SOCKET away_bell = turns.wait(away, 1);
    for (SOCKET bell : {from_bell, busy_bell, light_bell, away_bell}) ASSERT_NE(bell, INVALID_SOCKET);
    // In Dispatch, not in select: not to be called.
    ASSERT_TRUE(Rang(turns, away, away_bell) == false);

    ASSERT_TRUE(turns.passOn(from));
    // A datagram on loopback is there at once, but poll for it anyway.
    EXPECT_TRUE(WaitFor([&] { return Rang(turns, light, light_bell); }));
    EXPECT_FALSE(Rang(turns, from, from_bell));
    EXPECT_FALSE(Rang(turns, busy, busy_bell));
    EXPECT_FALSE(Rang(turns, away, away_bell));

    // Nobody waits any more (the seats were read, which ends their wait).
    EXPECT_FALSE(turns.passOn(from));
    for (AcceptTurns::Seat* seat : {&from, &busy, &light, &away}) turns.leave(*seat);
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
        EXPECT_FALSE(turns.passOn(from));
        turns.leave(from);
    }
    EXPECT_TRUE(handles.Unchanged());
}

}  // namespace
}  // namespace r7test
