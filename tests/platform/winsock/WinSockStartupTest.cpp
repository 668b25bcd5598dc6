/*
 * Checks start-up and clean-up, the errors before start-up, the last error of each thread, and the
 * hooks that make chosen calls fail. Start-ups are counted, and sockets stay usable until the last
 * user has cleaned up. Each successful start-up must therefore be matched by a clean-up, either
 * directly or by a WinSockSession going out of scope; one left over would break the tests that
 * expect nothing to be started.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "WinSock.h"
#include "WinSockTestSupport.h"
#include "WinSockTesting.h"

namespace {

using WinSock::Testing::Call;

// Catches a start-up record that does not describe the 1.1 layer the library asks for.
TEST(WinSockStartup, FillsTheVersionOneOneRecord) {
    WSADATA data;
    // Fills the record with a non-zero pattern, so a field that start-up leaves unwritten does not
    // pass by happening to be zero.
    std::memset(&data, 0x5A, sizeof data);
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0101);
    EXPECT_GT(std::strlen(data.szDescription), 0u);
    EXPECT_STREQ(data.szSystemStatus, "Running");
    EXPECT_EQ(data.iMaxSockets, 32767);
    EXPECT_EQ(data.iMaxUdpDg, 65467);
    EXPECT_EQ(WSACleanup(), 0);
}

// Catches version checks that refuse newer callers or accept versions below 1.1.
TEST(WinSockStartup, AcceptsOneOneAndAboveAndRefusesBelow) {
    struct Case {
        uint16_t requested;
        int expected;
    };
    // The low byte is the major version and the high byte the minor one. So 0x0002 asks for 2.0
    // and is accepted, 0x0001 asks for 1.0 and is refused, and 0x0100 asks for 0.1 and is refused
    // too.
    const Case cases[] = {{0x0101, 0},
                          {0x0202, 0},
                          {0x0002, 0},
                          {0x0001, WinSock::WSAVERNOTSUPPORTED},
                          {0x0000, WinSock::WSAVERNOTSUPPORTED},
                          {0x0100, WinSock::WSAVERNOTSUPPORTED}};
    for (const Case& c : cases) {
        WSADATA data;
        const int result = WSAStartup(c.requested, &data);
        EXPECT_EQ(result, c.expected) << std::hex << c.requested;
        if (result == 0) {
            // A newer request is granted but still answered with 1.1, so 0x0202 also yields
            // 0x0101.
            EXPECT_EQ(data.wVersion, 0x0101);
            // Only a successful start-up was counted, so only that one is undone.
            WSACleanup();
        }
    }
    EXPECT_EQ(WSAStartup(0x0101, nullptr), WinSock::WSAEFAULT);
}

// Catches a start-up that is not counted, so one user's clean-up would break another's sockets.
TEST(WinSockStartup, CountsUsersAndRefusesAnExtraCleanup) {
    r7test::ws::WinSockSession first;
    ASSERT_EQ(first.result(), 0);
    {
        r7test::ws::WinSockSession second;
        ASSERT_EQ(second.result(), 0);
    }
    // The inner session has ended, taking the count from two to one. Creating a socket works only
    // if that clean-up left the first start-up in force.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET) << "the first user's start-up must still hold";
    EXPECT_EQ(closesocket(s), 0);
}

// Catches a clean-up that succeeds with nothing started.
TEST(WinSockStartup, CleanupWithoutStartupFails) {
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSANOTINITIALISED);
}

// Catches calls that reach the system before start-up instead of failing with WSANOTINITIALISED.
TEST(WinSockStartup, CallsBeforeStartupFail) {
    char buffer[4] = {};
    int length = sizeof buffer;
    sockaddr_in address = r7test::ws::LoopbackAddress(1);
    // The set holds one entry because an empty set has an error of its own, WSAEINVAL, which would
    // hide the missing start-up.
    WinSock::fd_set set{};
    set.fd_count = 1;
    set.fd_array[0] = 1;
    const WinSock::timeval zero{0, 0};
    struct Case {
        const char* call;
        int result;
    };
    // The calls run while this table is being filled, in the order of its rows; the loop below
    // only compares stored results. Calls that return a handle or a pointer are turned into -1 on
    // failure, so that all rows can be compared with SOCKET_ERROR.
    const Case cases[] = {
        {"socket", socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET ? -1 : 0},
        {"bind", bind(1, reinterpret_cast<sockaddr*>(&address), sizeof address)},
        {"listen", listen(1, 1)},
        {"accept", accept(1, nullptr, nullptr) == INVALID_SOCKET ? -1 : 0},
        {"connect", connect(1, reinterpret_cast<sockaddr*>(&address), sizeof address)},
        {"send", send(1, buffer, 1, 0)},
        {"recv", recv(1, buffer, 1, 0)},
        {"sendto", sendto(1, buffer, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address)},
        {"recvfrom", recvfrom(1, buffer, 1, 0, nullptr, nullptr)},
        {"shutdown", WinSock::shutdown(1, SD_BOTH)},
        {"closesocket", closesocket(1)},
        {"setsockopt", setsockopt(1, SOL_SOCKET, SO_RCVBUF, buffer, 4)},
        {"getsockopt", getsockopt(1, SOL_SOCKET, SO_RCVBUF, buffer, &length)},
        {"getsockname", getsockname(1, reinterpret_cast<sockaddr*>(&address), &length)},
        {"getpeername", getpeername(1, reinterpret_cast<sockaddr*>(&address), &length)},
        {"select", WinSock::select(0, &set, nullptr, nullptr, &zero)},
        {"gethostbyname", gethostbyname("localhost") == nullptr ? -1 : 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, SOCKET_ERROR) << c.call;
    EXPECT_EQ(WSAGetLastError(), WinSock::WSANOTINITIALISED);
    // The pure conversions need no start-up.
    EXPECT_EQ(inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(htons(0x1234), ntohs(0x1234));
}

// Catches a last error that leaks between threads.
TEST(WinSockStartup, LastErrorIsPerThread) {
    r7test::ws::WinSockSession session;
    WSASetLastError(WinSock::WSAEINVAL);
    int other = -1;
    std::thread([&other] {
        // No socket has this handle, so the call sets WSAENOTSOCK on the second thread only. The
        // main thread must still see the WSAEINVAL it stored before.
        closesocket(0x7FFF0001u);
        other = WSAGetLastError();
    }).join();
    EXPECT_EQ(other, WinSock::WSAENOTSOCK);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
}

// Catches sockets left open after the last user cleans up (Windows closes them).
TEST(WinSockStartup, LastCleanupClosesOpenSockets) {
    const long before = WinSock::Testing::OpenSocketCount();
    // Declared outside the block so that the stale handle can be tried after the session has
    // ended.
    SOCKET s;
    {
        r7test::ws::WinSockSession session;
        s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(WinSock::Testing::OpenSocketCount(), before + 1);
    }
    EXPECT_EQ(WinSock::Testing::OpenSocketCount(), before);
    // Without a new start-up, closesocket would fail with WSANOTINITIALISED and say nothing about
    // the old handle.
    r7test::ws::WinSockSession again;
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOTSOCK);
}

// Catches injected failures that miss their call, reach the system, never
// disarm, or are not told apart as spent or still waiting when cleared.
TEST(WinSockStartup, InjectedFailuresHitTheNthCallOnly) {
    r7test::ws::WinSockSession session;
    const long counted = WinSock::Testing::CallCount(Call::Socket);
    // The last two arguments let 1 call pass and then fail the next 2. Of the four socket calls
    // below, the first succeeds, the second and third fail with WSAEMFILE, and the fourth succeeds
    // again.
    WinSock::Testing::InjectFailure(Call::Socket, WinSock::WSAEMFILE, 1, 2);
    SOCKET first = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(first, INVALID_SOCKET);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAEMFILE);
    }
    SOCKET last = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(last, INVALID_SOCKET);
    // Injected failures count as calls too, so the total rises by 4 although only two sockets were
    // made.
    EXPECT_EQ(WinSock::Testing::CallCount(Call::Socket), counted + 4);
    closesocket(first);
    closesocket(last);

    // Without the two counts, just the next call fails. WSAStartup returns its error directly, and
    // the retry after it succeeds.
    WinSock::Testing::InjectFailure(Call::Startup, WinSock::WSASYSNOTREADY);
    WSADATA data;
    EXPECT_EQ(WSAStartup(0x0101, &data), WinSock::WSASYSNOTREADY);
    EXPECT_EQ(WSAStartup(0x0101, &data), 0);
    // Matches the one start-up that succeeded; the session above stays in force for the rest of
    // the test.
    WSACleanup();
    EXPECT_FALSE(WinSock::Testing::ClearInjectedFailures()) << "every injected failure was reached";
    // Skips no calls and arms five failures, none of which is used before the clearing. That makes
    // ClearInjectedFailures return true, where it returned false once all had been spent.
    WinSock::Testing::InjectFailure(Call::Recv, WinSock::WSAECONNRESET, 0, 5);
    EXPECT_TRUE(WinSock::Testing::ClearInjectedFailures()) << "five recv failures were never reached";
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    char byte = 'x';
    ASSERT_EQ(send(pair.client, &byte, 1, 0), 1);
    // One recv is enough here: with no calls skipped, a failure still armed would hit this very
    // first one.
    EXPECT_EQ(recv(pair.server, &byte, 1, 0), 1) << "cleared injections must not fire";
}

}  // namespace
