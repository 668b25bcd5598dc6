/*
 * Puts real connected sockets through WinSock::select and WinSock::SelectSockets and checks the
 * returned count, what is left in the sets and the error code. A test fills its sets, makes chosen
 * sockets ready from the peer's side, selects, then reads the sets back. A successful select
 * rewrites the sets it is given, so a repeated call starts from a rebuilt set or a fresh copy. A
 * failed select must leave them as they were.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"

namespace {

class WinSockSelect : public ::testing::Test {
protected:
    // As a fixture member it outlives the locals of a test body, so stream pairs are destroyed
    // while the session still exists.
    r7test::ws::WinSockSession session_;
};

// Keeps the order of the list, which the fd_array checks below rely on.
WinSock::fd_set SetOf(std::initializer_list<SOCKET> sockets) {
    WinSock::fd_set set{};
    for (SOCKET s : sockets) FD_SET(s, &set);
    return set;
}

// Catches select changing its time-out, keeping sockets that are not ready, or losing the order.
TEST_F(WinSockSelect, KeepsOnlyReadySocketsInOrderAndLeavesTheTimeOut) {
    r7test::ws::StreamPair a, b, c;
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    // c gets its byte before a, so a result in order of arrival would be c, a. The set order a, c
    // is what must come back, with the silent b dropped.
    ASSERT_EQ(send(c.client, "1", 1, 0), 1);
    ASSERT_EQ(send(a.client, "1", 1, 0), 1);
    WinSock::fd_set readable = SetOf({a.server, b.server, c.server});
    WinSock::fd_set writable = SetOf({b.client});
    const WinSock::timeval timeout{20, 0};
    // b.client is writable at once, so an early select may return before both bytes have arrived.
    // That call also strips the sockets not yet ready, hence the refill on each try. The awaited 3
    // is two readable plus one writable.
    ASSERT_TRUE(r7test::WaitFor([&] {
        readable = SetOf({a.server, b.server, c.server});
        writable = SetOf({b.client});
        // The odd first argument shows that it does not limit which sockets are watched; the other
        // tests pass 0.
        return WinSock::select(12345, &readable, &writable, nullptr, &timeout) == 3;
    }));
    ASSERT_EQ(readable.fd_count, 2u);
    EXPECT_EQ(readable.fd_array[0], a.server);
    EXPECT_EQ(readable.fd_array[1], c.server);
    EXPECT_EQ(writable.fd_count, 1u);
    // Linux's own select may write the time left into the timeval; here the caller's 20 seconds
    // must survive for reuse.
    EXPECT_EQ(timeout.tv_sec, 20);
    EXPECT_EQ(timeout.tv_usec, 0);
}

// Catches select accepting empty sets, or touching the sets when one holds a closed socket.
TEST_F(WinSockSelect, EmptySetsAndClosedSocketsFail) {
    const WinSock::timeval zero{0, 0};
    WinSock::fd_set empty{};
    EXPECT_EQ(WinSock::select(0, &empty, &empty, &empty, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
    EXPECT_EQ(WinSock::select(0, nullptr, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);

    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    // With a ready socket ahead of the closed one, a select that edits the set as it goes would be
    // caught.
    ASSERT_EQ(send(pair.client, "x", 1, 0), 1);
    SOCKET gone = socket(AF_INET, SOCK_DGRAM, 0);
    // Open no socket between this close and the select, or the handle could become valid again.
    closesocket(gone);
    WinSock::fd_set readable = SetOf({pair.server, gone});
    EXPECT_EQ(WinSock::select(0, &readable, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOTSOCK);
    EXPECT_EQ(readable.fd_count, 2u) << "the set is unchanged";
    EXPECT_EQ(readable.fd_array[1], gone);
    WinSock::fd_set odd = SetOf({pair.server});
    // One more than the 64 entries the array holds, so the count must be refused before the array
    // is walked.
    odd.fd_count = 65;
    EXPECT_EQ(WinSock::select(0, &odd, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
}

// Catches a hang-up or a pending connection that select does not report as readable.
TEST_F(WinSockSelect, HangUpAndPendingConnectionAreReadable) {
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    pair.CloseClient();
    const WinSock::timeval timeout{20, 0};
    WinSock::fd_set readable = SetOf({pair.server});
    EXPECT_EQ(WinSock::select(0, &readable, nullptr, nullptr, &timeout), 1);
    char byte;
    EXPECT_EQ(recv(pair.server, &byte, 1, 0), 0);

    unsigned short port = 0;
    SOCKET listener = r7test::ws::TcpListener(&port);
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    readable = SetOf({listener});
    const WinSock::timeval zero{0, 0};
    // A zero time-out polls once. Nothing is ready, so the set comes back empty and has to be
    // refilled before the next select.
    EXPECT_EQ(WinSock::select(0, &readable, nullptr, nullptr, &zero), 0) << "nothing pending yet";
    EXPECT_EQ(readable.fd_count, 0u);
    const sockaddr_in address = r7test::ws::LoopbackAddress(port);
    // A blocking connect completes before accept is called, so the connection is already pending
    // when select looks.
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    readable = SetOf({listener});
    EXPECT_EQ(WinSock::select(0, &readable, nullptr, nullptr, &timeout), 1);
    SOCKET accepted = accept(listener, nullptr, nullptr);
    EXPECT_NE(accepted, INVALID_SOCKET);
    for (SOCKET s : {accepted, client, listener}) closesocket(s);
}

// Catches a select that waits less than asked or returns early with nothing ready.
TEST_F(WinSockSelect, TimesOutWithZeroAfterTheGivenTime) {
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    WinSock::fd_set readable = SetOf({pair.server});
    // 150000 microseconds are 150 ms; the check below allows 10 ms for rounding and sets no upper
    // limit, so a slow machine still passes.
    const WinSock::timeval timeout{0, 150000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WinSock::select(0, &readable, nullptr, nullptr, &timeout), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(readable.fd_count, 0u);
}

// A handler is needed: the default action of SIGUSR1 would end the process, and an ignored signal
// would not interrupt the wait.
void IgnoreSignal(int) {}

// Catches a select that gives up with an error when a signal interrupts it.
TEST_F(WinSockSelect, RestartsAfterASignal) {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: poll sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    std::atomic<bool> done{false};
    // Differs from a count, a time-out's 0 and SOCKET_ERROR. It needs no atomic because it is read
    // after the join; done is polled while the thread runs.
    int result = -2;
    std::thread selector([&] {
        WinSock::fd_set readable = SetOf({pair.server});
        const WinSock::timeval timeout{30, 0};
        result = WinSock::select(0, &readable, nullptr, nullptr, &timeout);
        done = true;
    });
    const pthread_t handle = selector.native_handle();
    // Several signals, up to 20 ms apart, since the first may arrive before the thread is inside
    // select. The total of about 100 ms is far below the 30-second time-out.
    for (int i = 0; i < 5; ++i) {
        ::pthread_kill(handle, SIGUSR1);
        r7test::WaitFor([&] { return done.load(); }, std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(done.load()) << "select returned on a signal";
    // Ends the wait, and the result of 1 shows the interrupted select was still watching its
    // socket.
    ASSERT_EQ(send(pair.client, "x", 1, 0), 1);
    selector.join();
    EXPECT_EQ(result, 1);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// Catches a select limited to descriptor numbers below FD_SETSIZE or to one socket per set.
TEST_F(WinSockSelect, SixtyFourSocketsInEachOfTheThreeSets) {
    unsigned short port = 0;
    SOCKET listener = r7test::ws::TcpListener(&port);
    ASSERT_NE(listener, INVALID_SOCKET);
    SOCKET clients[64];
    SOCKET servers[64];
    const sockaddr_in address = r7test::ws::LoopbackAddress(port);
    // Accepting straight after each connect keeps the backlog short and makes servers[i] the peer
    // of clients[i].
    for (int i = 0; i < 64; ++i) {
        clients[i] = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(clients[i], reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        servers[i] = accept(listener, nullptr, nullptr);
        ASSERT_NE(servers[i], INVALID_SOCKET);
    }
    WinSock::fd_set readable{}, writable{}, exceptional{};
    for (int i = 0; i < 64; ++i) {
        FD_SET(servers[i], &readable);
        FD_SET(clients[i], &writable);
        FD_SET(servers[i], &exceptional);
    }
    // i runs 0, 8, ... 56, so eight servers become readable.
    for (int i = 0; i < 64; i += 8) ASSERT_EQ(send(clients[i], "x", 1, 0), 1);
    ASSERT_TRUE(r7test::WaitFor([&] {
        WinSock::fd_set r = readable, w = writable, e = exceptional;
        const WinSock::timeval timeout{1, 0};
        // The count adds up the sets: 8 readable plus 64 writable is 72. The copies keep the full
        // sets for another try if some bytes are still on their way.
        return WinSock::select(0, &r, &w, &e, &timeout) == 8 + 64 && r.fd_count == 8 && e.fd_count == 0;
    }));
    for (int i = 0; i < 64; ++i) {
        closesocket(clients[i]);
        closesocket(servers[i]);
    }
    closesocket(listener);
}

// Catches a large set that drops sockets past 64, loses its handle order
// (and so its binary search), keeps a handle twice, or a SelectSockets
// that changes the sets when one of them holds a closed socket.
TEST_F(WinSockSelect, SocketSetsHoldMoreThanSixtyFourInHandleOrder) {
    constexpr int kPairs = 200;
    unsigned short port = 0;
    SOCKET listener = r7test::ws::TcpListener(&port);
    ASSERT_NE(listener, INVALID_SOCKET);
    std::vector<SOCKET> clients, servers;
    const sockaddr_in address = r7test::ws::LoopbackAddress(port);
    for (int i = 0; i < kPairs; ++i) {
        clients.push_back(socket(AF_INET, SOCK_STREAM, 0));
        ASSERT_EQ(connect(clients.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        servers.push_back(accept(listener, nullptr, nullptr));
        ASSERT_NE(servers.back(), INVALID_SOCKET);
    }
    // The 8 must not act as a limit, as 200 sockets follow.
    WinSock::SocketSet watched(8);
    // Added newest first, and one twice: the set sorts and keeps it once.
    for (int i = kPairs - 1; i >= 0; --i) FD_SET(servers[static_cast<size_t>(i)], &watched);
    FD_SET(servers[0], &watched);
    ASSERT_EQ(watched.Size(), static_cast<WinSock::u_int>(kPairs));
    EXPECT_TRUE(std::is_sorted(watched.begin(), watched.end()));
    for (int i = 0; i < kPairs; i += 7) ASSERT_EQ(send(clients[static_cast<size_t>(i)], "x", 1, 0), 1);
    // Rounds up to match the loop above: i runs 0, 7, ... 196, and 206 / 7 gives 29.
    const int sent = (kPairs + 6) / 7;
    WinSock::SocketSet readable;
    ASSERT_TRUE(r7test::WaitFor([&] {
        readable = watched;
        const WinSock::timeval timeout{1, 0};
        return WinSock::SelectSockets(&readable, nullptr, nullptr, &timeout) == sent;
    }));
    EXPECT_TRUE(std::is_sorted(readable.begin(), readable.end()));
    // Looks up the 171 dropped sockets as well as the 29 kept ones.
    for (int i = 0; i < kPairs; ++i)
        EXPECT_EQ(FD_ISSET(servers[static_cast<size_t>(i)], &readable), i % 7 == 0) << "pair " << i;

    FD_CLR(servers[7], &watched);
    EXPECT_FALSE(FD_ISSET(servers[7], &watched));
    EXPECT_EQ(watched.Size(), static_cast<WinSock::u_int>(kPairs - 1));
    SOCKET gone = socket(AF_INET, SOCK_STREAM, 0);
    closesocket(gone);
    // The bytes sent earlier are still unread, so the set mixes ready, idle and closed sockets and
    // a partial update would show.
    FD_SET(gone, &watched);
    WinSock::SocketSet before = watched;
    const WinSock::timeval zero{0, 0};
    EXPECT_EQ(WinSock::SelectSockets(&watched, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOTSOCK);
    // With both end iterators given, a difference in length fails too.
    EXPECT_TRUE(std::equal(watched.begin(), watched.end(), before.begin(), before.end()));
    FD_ZERO(&watched);
    EXPECT_TRUE(watched.Empty());
    for (size_t i = 0; i < clients.size(); ++i) {
        closesocket(clients[i]);
        closesocket(servers[i]);
    }
    closesocket(listener);
}

}  // namespace
