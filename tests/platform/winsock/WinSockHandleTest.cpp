/*
 * Checks that socket handles are values of the layer itself, distinct from Linux descriptors, and
 * that they stop working once closed. The tests open and close sockets and use the testing hooks
 * to see which descriptor a handle maps to and how many sockets are open. Descriptor numbers come
 * back quickly on Linux, so handle values must not, or an old handle would reach a newer socket.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "TestSupport.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"
#include "WinSockTesting.h"

namespace {

class WinSockHandle : public ::testing::Test {
protected:
    r7test::ws::WinSockSession session_;
};

// Catches handles that are raw descriptors or that could be mistaken for INVALID_SOCKET or a negative int.
TEST_F(WinSockHandle, HandlesAreLayerValuesBelowTwoToThe31) {
    std::vector<SOCKET> handles;
    for (int i = 0; i < 50; ++i) {
        const SOCKET s = socket(AF_INET, i % 2 == 0 ? SOCK_STREAM : SOCK_DGRAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        // Below 2^31 the value stays non-negative when stored in an int, and it cannot equal
        // INVALID_SOCKET.
        EXPECT_LT(s, 0x80000000u);
        EXPECT_NE(static_cast<int>(s), WinSock::Testing::DescriptorOf(s));
        handles.push_back(s);
    }
    // All 50 sockets are still open here, so any repeated value would shrink the set.
    EXPECT_EQ(std::set<SOCKET>(handles.begin(), handles.end()).size(), handles.size());
    for (SOCKET s : handles) EXPECT_EQ(closesocket(s), 0);
}

// Catches a stale handle that reaches a new socket which reused its descriptor number.
TEST_F(WinSockHandle, StaleHandleFailsWithNotSockInsteadOfReachingANewSocket) {
    const SOCKET old_handle = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(old_handle, INVALID_SOCKET);
    const int old_fd = WinSock::Testing::DescriptorOf(old_handle);
    ASSERT_EQ(closesocket(old_handle), 0);
    // Must directly follow the close: a descriptor opened in between could take the freed number,
    // and the check on reuse would fail.
    const SOCKET fresh = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(fresh, INVALID_SOCKET);
    EXPECT_EQ(WinSock::Testing::DescriptorOf(fresh), old_fd) << "Linux reuses the lowest number";
    EXPECT_NE(fresh, old_handle);
    const int size = 8192;
    struct Case {
        const char* call;
        int result;
    };
    char byte = 0;
    int length = sizeof size;
    // The calls run here, in order, while the array is filled. The error code checked after the
    // loop is therefore the one left by the last call, closesocket.
    const Case cases[] = {
        {"setsockopt",
         setsockopt(old_handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), 4)},
        {"getsockopt", getsockopt(old_handle, SOL_SOCKET, SO_RCVBUF, &byte, &length)},
        {"send", send(old_handle, &byte, 1, 0)},
        {"recv", recv(old_handle, &byte, 1, 0)},
        {"closesocket", closesocket(old_handle)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, SOCKET_ERROR) << c.call;
    }
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOTSOCK);
    EXPECT_EQ(WinSock::Testing::DescriptorOf(fresh), old_fd) << "the new socket must be untouched";
    EXPECT_EQ(closesocket(fresh), 0);
}

// Catches a closed handle value handed out again soon, and values that are no handle at all.
TEST_F(WinSockHandle, ClosedHandlesAreNotReusedSoonAndUnknownValuesFail) {
    std::set<SOCKET> seen;
    for (int i = 0; i < 2000; ++i) {
        const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        // Each socket is closed before the next one opens, so a layer that recycles freed values
        // at once would fail on the second round.
        EXPECT_TRUE(seen.insert(s).second) << "handle " << s << " came back after " << i << " sockets";
        closesocket(s);
    }
    // The smallest values, both sides of the 2^31 limit, and INVALID_SOCKET itself.
    for (SOCKET bogus : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, INVALID_SOCKET}) {
        EXPECT_EQ(closesocket(bogus), SOCKET_ERROR) << bogus;
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOTSOCK) << bogus;
    }
}

// Catches leaks of handles or descriptors across the common calls.
TEST_F(WinSockHandle, OpenCountAndDescriptorsReturnToTheirStart) {
    const long handles = WinSock::Testing::OpenSocketCount();
    // Counted apart from the handles, because a descriptor can leak even when its handle has been
    // released.
    const int descriptors = r7test::OpenDescriptorCount();
    {
        r7test::ws::StreamPair pair;
        ASSERT_TRUE(pair.ok());
        // A pair holds three sockets: listener, client and server. They are released when the pair
        // leaves its scope.
        EXPECT_EQ(WinSock::Testing::OpenSocketCount(), handles + 3);
    }
    {
        r7test::ws::StreamPair ipx(AF_IPX);
        ASSERT_TRUE(ipx.ok());
    }
    EXPECT_EQ(WinSock::Testing::OpenSocketCount(), handles);
    EXPECT_EQ(r7test::OpenDescriptorCount(), descriptors);
}

}  // namespace
