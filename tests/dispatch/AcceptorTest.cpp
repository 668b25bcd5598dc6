// The acceptor's turns as network threads take them, over a real listening socket.
#include <gtest/gtest.h>

#include "Acceptor.h"
#include "ServerTestSupport.h"
#include "WinSockTestSupport.h"

namespace r7test {
namespace {

// Three network threads' seats around one acceptor, and a listening socket
// that clients connect to. Each Turn is what one pass of a thread's loop
// holds; the test plays the threads' passes in the order it needs.
class AcceptorTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        listening_ = ws::TcpListener(&port_);
        ASSERT_NE(listening_, INVALID_SOCKET);
        for (Acceptor::Seat* seat : {&holder_, &rung_, &other_}) acceptor_.join(*seat);
    }
    void TearDown() override {
        for (Acceptor::Seat* seat : {&holder_, &rung_, &other_}) acceptor_.leave(*seat);
        if (listening_ != INVALID_SOCKET) closesocket(listening_);
        ServerTest::TearDown();
    }
    static WinSock::SocketSet Empty() {
        WinSock::SocketSet set;
        FD_ZERO(&set);
        return set;
    }
    // How many of iSet are ready now (no waiting).
    static int ReadyCount(const WinSock::SocketSet& iSet) {
        WinSock::SocketSet ready = iSet;
        WinSock::timeval no_wait{0, 0};
        return WinSock::SelectSockets(&ready, nullptr, nullptr, &no_wait);
    }
    // The end of a thread's select over iSet, as its loop reports it.
    static void SelectNow(Acceptor::Turn& ioTurn, const WinSock::SocketSet& iSet) {
        WinSock::SocketSet ready = iSet;
        WinSock::timeval no_wait{0, 0};
        const int result = WinSock::SelectSockets(&ready, nullptr, nullptr, &no_wait);
        ioTurn.selected(ready, result);
    }
    // A pass of the thread on iSeat that only tries: whether it took the
    // token (and then accepts whatever client waits, giving it back).
    bool PassTakesToken(Acceptor::Seat& iSeat, int iLoad, SOCKET* oAccepted = nullptr) {
        Acceptor::Turn turn(acceptor_, iSeat, iLoad);
        WinSock::SocketSet working = Empty();
        if (!turn.tryToListen(listening_, working)) {
            SelectNow(turn, working);
            return false;
        }
        if (oAccepted != nullptr) {
            sockaddr_storage peer{};
            *oAccepted = turn.accept(listening_, peer, 1);
        }
        return true;
    }

    Acceptor acceptor_;
    Acceptor::Seat holder_, rung_, other_;
    SOCKET listening_ = INVALID_SOCKET;
    unsigned short port_ = 0;
};

TEST_F(AcceptorTest, AThreadRungAsInputArrivesKeepsNobodyFromTheToken) {
    // Catches a rung thread that goes to dispatch and, until it tries for
    // the token again, keeps every other thread with connections from
    // trying: with its Dispatch held, a new client was never accepted.
    Acceptor::Turn holding(acceptor_, holder_, 5);
    WinSock::SocketSet holder_set = Empty();
    ASSERT_TRUE(holding.tryToListen(listening_, holder_set));

    // Both others wait in select, watching their bells.
    Acceptor::Turn rung_turn(acceptor_, rung_, 1);
    WinSock::SocketSet rung_set = Empty();
    ASSERT_FALSE(rung_turn.tryToListen(listening_, rung_set));
    ASSERT_EQ(rung_set.Size(), 1u) << "no bell to watch";
    Acceptor::Turn other_turn(acceptor_, other_, 3);
    WinSock::SocketSet other_set = Empty();
    ASSERT_FALSE(other_turn.tryToListen(listening_, other_set));
    ASSERT_EQ(other_set.Size(), 1u);

    // The holder gives the token back and rings the least loaded one, whose
    // select returns the ring together with input of a connection.
    holding.giveBack(true);
    SocketPair input;
    ASSERT_TRUE(MakeTcpPair(input));
    ASSERT_TRUE(SendAll(input.peer, "x"));
    FD_SET(input.library, &rung_set);
    ASSERT_TRUE(WaitFor([&] { return ReadyCount(rung_set) == 2; }));
    SelectNow(rung_turn, rung_set);
    // From here the rung thread is in Dispatch for as long as the host likes.

    // The other thread's select sees the call passed on to it; its next
    // pass takes the token and accepts the new client.
    EXPECT_TRUE(WaitFor([&] { return ReadyCount(other_set) == 1; })) << "the call was not passed on";
    SelectNow(other_turn, other_set);
    SocketPair client;
    client.peer = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = ws::LoopbackAddress(port_);
    ASSERT_EQ(connect(client.peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    SOCKET accepted = INVALID_SOCKET;
    EXPECT_TRUE(PassTakesToken(other_, 3, &accepted));
    EXPECT_NE(accepted, INVALID_SOCKET);
    client.library = accepted;
}

TEST_F(AcceptorTest, ACallThatIsNotAnsweredRunsOut) {
    // Catches a call without expiry: a rung thread that is never scheduled
    // (or never reaches its next try) keeps every thread with connections
    // from the token for good.
    {
        Acceptor::Turn holding(acceptor_, holder_, 5);
        WinSock::SocketSet holder_set = Empty();
        ASSERT_TRUE(holding.tryToListen(listening_, holder_set));
        Acceptor::Turn rung_turn(acceptor_, rung_, 1);
        WinSock::SocketSet rung_set = Empty();
        ASSERT_FALSE(rung_turn.tryToListen(listening_, rung_set));
        holding.giveBack(true);
        // The holder looks again soon rather than after a whole select time-out.
        const WinSock::timeval usual{3, 0};
        const WinSock::timeval* timeout = holding.selectTimeout(&usual);
        EXPECT_EQ(timeout->tv_sec, 0);
        EXPECT_EQ(timeout->tv_usec, AcceptTurns::kCallMicroseconds);
        // The rung thread never comes back from its select.
    }
    EXPECT_TRUE(WaitFor([&] { return PassTakesToken(other_, 3); })) << "the call never ran out";
}

}  // namespace
}  // namespace r7test
