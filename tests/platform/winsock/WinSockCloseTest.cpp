#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"
#include "WinSockTesting.h"

namespace {

class WinSockClose : public ::testing::Test {
protected:
    r7test::ws::WinSockSession session_;
};

// Runs blocked_call on a thread, closes the socket from this one once the
// call is under way, and reports whether the call returned and what it gave.
struct BlockedCall {
    int result = 0;
    int error = 0;
    bool returned = false;
};

BlockedCall CloseUnder(SOCKET s, const std::function<int()>& blocked_call) {
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    BlockedCall outcome;
    std::thread worker([&] {
        started = true;
        outcome.result = blocked_call();
        outcome.error = WSAGetLastError();
        done = true;
    });
    r7test::WaitFor([&] { return started.load(); });
    // Give the call time to block; it must not have returned on its own.
    r7test::WaitFor([&] { return done.load(); }, std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(closesocket(s), 0);
    outcome.returned = r7test::WaitFor([&] { return done.load(); });
    worker.join();
    return outcome;
}

// Catches a closesocket that leaves another thread blocked forever in recv, accept or select.
TEST_F(WinSockClose, ClosingWakesABlockedCallInAnotherThread) {
    for (int family : {AF_INET, AF_IPX, AF_NETBIOS}) {
        {
            r7test::ws::StreamPair pair(family);
            ASSERT_TRUE(pair.ok()) << family;
            const SOCKET s = pair.server;
            const BlockedCall call = CloseUnder(s, [s] {
                char byte;
                return recv(s, &byte, 1, 0);
            });
            pair.server = INVALID_SOCKET;
            EXPECT_TRUE(call.returned) << "recv, family " << family;
            EXPECT_EQ(call.result, SOCKET_ERROR) << "recv, family " << family;
        }
        {
            r7test::ws::StreamPair pair(family);
            ASSERT_TRUE(pair.ok()) << family;
            const SOCKET s = pair.listener;
            const BlockedCall call =
                CloseUnder(s, [s] { return accept(s, nullptr, nullptr) == INVALID_SOCKET ? -1 : 0; });
            pair.listener = INVALID_SOCKET;
            EXPECT_TRUE(call.returned) << "accept, family " << family;
            EXPECT_EQ(call.result, SOCKET_ERROR) << "accept, family " << family;
        }
        {
            r7test::ws::StreamPair pair(family);
            ASSERT_TRUE(pair.ok()) << family;
            const SOCKET s = pair.server;
            const BlockedCall call = CloseUnder(s, [s] {
                WinSock::fd_set readable{};
                FD_SET(s, &readable);
                return WinSock::select(0, &readable, nullptr, nullptr, nullptr);
            });
            pair.server = INVALID_SOCKET;
            EXPECT_TRUE(call.returned) << "select, family " << family;
            EXPECT_EQ(call.result, 1) << "select reports the closed socket readable, family " << family;
        }
    }
    EXPECT_TRUE(r7test::WaitFor([] { return WinSock::Testing::OpenSocketCount() == 0; }));
}

// Catches a descriptor closed while a call still uses it, so that a new socket
// reusing its number would receive the old call's traffic.
TEST_F(WinSockClose, DescriptorStaysOwnedUntilTheLastCallLeaves) {
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    const SOCKET s = pair.server;
    const int fd = WinSock::Testing::DescriptorOf(s);
    std::atomic<bool> done{false};
    int result = 0;
    std::thread reader([&] {
        char byte;
        result = recv(s, &byte, 1, 0);
        done = true;
    });
    r7test::WaitFor([&] { return done.load(); }, std::chrono::milliseconds(100));
    ASSERT_EQ(closesocket(s), 0);
    pair.server = INVALID_SOCKET;
    reader.join();
    EXPECT_EQ(result, SOCKET_ERROR);
    // Once the reader left, the descriptor is free again and the handle is dead.
    SOCKET fresh = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(WinSock::Testing::DescriptorOf(fresh), fd);
    EXPECT_EQ(WinSock::Testing::DescriptorOf(s), -1);
    closesocket(fresh);
}

// Catches races between many threads closing and using handles (run under TSan).
TEST_F(WinSockClose, ConcurrentCloseAndUseStayConsistent) {
    const long before = WinSock::Testing::OpenSocketCount();
    std::vector<std::thread> threads;
    std::atomic<int> double_closes{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
                std::thread other([s, &double_closes] {
                    const int size = 8192;
                    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), 4);
                    if (closesocket(s) == 0) double_closes.fetch_add(1);
                });
                if (closesocket(s) == 0) double_closes.fetch_add(1);
                other.join();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(double_closes.load(), 4 * 200) << "each handle closes exactly once";
    EXPECT_EQ(WinSock::Testing::OpenSocketCount(), before);
}

}  // namespace
