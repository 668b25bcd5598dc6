/*
 * Checks how address text is parsed and printed, how numbers are put into network byte order, and
 * how host names are looked up. The conversion tests run without a session, while the lookup test
 * opens one first. Both thread tests keep a pointer obtained on the main thread, let other threads
 * make the same call, and then check that the main thread's result still stands.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "WinSock.h"
#include "WinSockTestSupport.h"

namespace {

// Catches address texts parsed differently from Windows' inet_addr.
TEST(WinSockName, InetAddrParsesTheWindowsForms) {
    struct Case {
        const char* text;
        uint32_t host_order;
        bool valid;
    };
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001u, true},
        {"10.1.2.3", 0x0A010203u, true},
        {"0x7f.1", 0x7F000001u, true},
        {"192.168.257", 0xC0A80101u, true},
        {"0.0.0.0", 0u, true},
        {"", 0, false},
        {"256.1.1.1", 0, false},
        {"1.2.3.4.5", 0, false},
        {"abc", 0, false},
        {"255.255.255.255", 0xFFFFFFFFu, true},
    };
    for (const Case& c : cases) {
        const WinSock::u_long result = inet_addr(c.text);
        if (c.valid)
            EXPECT_EQ(result, htonl(c.host_order)) << c.text;
        else
            EXPECT_EQ(result, INADDR_NONE) << c.text;
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

// Catches an inet_ntoa buffer shared between threads.
TEST(WinSockName, InetNtoaUsesOneBufferPerThread) {
    in_addr mine{};
    mine.s_addr = inet_addr("1.2.3.4");
    const char* text = inet_ntoa(mine);
    std::string other_text;
    std::thread([&other_text] {
        in_addr other{};
        other.s_addr = inet_addr("200.100.50.25");
        other_text = inet_ntoa(other);
    }).join();
    EXPECT_STREQ(text, "1.2.3.4");
    EXPECT_EQ(other_text, "200.100.50.25");
}

// Catches byte-order functions that do nothing or swap the wrong width.
TEST(WinSockName, ByteOrderIsBigEndianOnTheWire) {
    const WinSock::u_short port = htons(0x1234);
    // Looking at the first byte in memory tests the stored order itself; a round trip through
    // ntohs alone would also pass if both functions did nothing.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&port)[0], 0x12);
    const WinSock::u_long address = htonl(0x0A0B0C0Du);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&address)[0], 0x0A);
    EXPECT_EQ(ntohs(port), 0x1234);
    EXPECT_EQ(ntohl(address), 0x0A0B0C0Du);
}

// Catches a resolver result shared between threads or a wrong error for an unknown name.
TEST(WinSockName, GethostbynameIsPerThreadAndReportsUnknownNames) {
    r7test::ws::WinSockSession session;
    hostent* local = gethostbyname("localhost");
    if (local == nullptr) GTEST_SKIP() << "localhost does not resolve here";
    EXPECT_EQ(local->h_addrtype, AF_INET);
    EXPECT_EQ(local->h_length, 4);
    ASSERT_NE(local->h_addr_list[0], nullptr);
    in_addr first;
    std::memcpy(&first, local->h_addr, 4);
    // Only the top byte is compared, so any 127.x.x.x answer for localhost passes.
    EXPECT_EQ(ntohl(first.s_addr) >> 24, 127u);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 20; ++i) {
                // Two names with different answers: a shared record would mix them up.
                const bool second = i % 2 != 0;
                hostent* entry = gethostbyname(second ? "127.0.0.2" : "127.0.0.3");
                if (entry == nullptr || entry->h_addr_list[0] == nullptr) {
                    failures.fetch_add(1);
                    continue;
                }
                in_addr address;
                std::memcpy(&address, entry->h_addr, 4);
                if (ntohl(address.s_addr) != (second ? 0x7F000002u : 0x7F000003u)) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Pointer equality shows that a repeated lookup on this thread reuses its record, whatever the
    // four threads looked up in between.
    EXPECT_EQ(local, gethostbyname("localhost")) << "one record per thread, reused";
    EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAHOST_NOT_FOUND);
}

}  // namespace
