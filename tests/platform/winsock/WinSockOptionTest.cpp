/*
 * Sets and reads socket options on TCP, UDP, IPX and NetBIOS sockets and checks the stored value
 * or the WSA error. The fixture holds a session open around each test, because sockets can only be
 * made after start-up. Most tests go through setsockopt and getsockopt alone; the last one also
 * asks Linux for the real buffer size behind a socket, to tell what is remembered from what is
 * applied.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "LinuxSocketProbe.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"
#include "WinSockTesting.h"

namespace {

class WinSockOption : public ::testing::Test {
protected:
    // Built before the test body and destroyed after it, so sockets made in a test live inside
    // this start-up.
    r7test::ws::WinSockSession session_;
};

// The type counts only for AF_INET. IPX and NetBIOS sockets have one fixed type here, which is why
// their rows in the option table pass 0.
SOCKET Make(int family, int type) {
    if (family == AF_IPX) return socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX);
    if (family == AF_NETBIOS) return socket(AF_NETBIOS, SOCK_SEQPACKET, 0);
    return socket(AF_INET, type, 0);
}

// Catches options accepted on sockets whose family lacks them, or refused where the library sets them.
TEST_F(WinSockOption, EachOptionIsAcceptedExactlyWhereWindowsHasIt) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = inet_addr("239.255.42.99");
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    const int one = 1;
    const int size = 65536;
    const uint32_t timeout_ms = 5000;
    struct Case {
        const char* what;
        int family, type, level, name;
        const void* value;
        int length;
        int expected;  // 0 or the WSA error
    };
    // Lengths are in bytes: 4 for an int or a time-out in milliseconds, 8 for a whole ip_mreq. The
    // failing rows separate two causes: an option the socket does not have gives WSAENOPROTOOPT
    // even with a good value, as in "tcp multicast", while a known option with a null or short
    // value gives WSAEFAULT, as in "udp short mreq" with 4 of its 8 bytes.
    const Case cases[] = {
        {"tcp rcvbuf", AF_INET, SOCK_STREAM, SOL_SOCKET, SO_RCVBUF, &size, 4, 0},
        {"tcp sndbuf", AF_INET, SOCK_STREAM, SOL_SOCKET, SO_SNDBUF, &size, 4, 0},
        {"tcp reuse", AF_INET, SOCK_STREAM, SOL_SOCKET, SO_REUSEADDR, &one, 4, 0},
        {"tcp rcvtimeo", AF_INET, SOCK_STREAM, SOL_SOCKET, SO_RCVTIMEO, &timeout_ms, 4, 0},
        {"tcp sndtimeo", AF_INET, SOCK_STREAM, SOL_SOCKET, SO_SNDTIMEO, &timeout_ms, 4, 0},
        {"tcp nodelay", AF_INET, SOCK_STREAM, IPPROTO_TCP, TCP_NODELAY, &one, 4, 0},
        {"tcp multicast", AF_INET, SOCK_STREAM, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, 8,
         WinSock::WSAENOPROTOOPT},
        {"udp nodelay", AF_INET, SOCK_DGRAM, IPPROTO_TCP, TCP_NODELAY, &one, 4, WinSock::WSAENOPROTOOPT},
        {"udp reuse", AF_INET, SOCK_DGRAM, SOL_SOCKET, SO_REUSEADDR, &one, 4, 0},
        {"udp short mreq", AF_INET, SOCK_DGRAM, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, 4,
         WinSock::WSAEFAULT},
        {"unknown option", AF_INET, SOCK_STREAM, SOL_SOCKET, 0x7777, &one, 4, WinSock::WSAENOPROTOOPT},
        {"unknown level", AF_INET, SOCK_STREAM, 0x1234, 1, &one, 4, WinSock::WSAENOPROTOOPT},
        {"short int", AF_INET, SOCK_STREAM, SOL_SOCKET, SO_RCVBUF, &one, 2, WinSock::WSAEFAULT},
        {"null value", AF_INET, SOCK_STREAM, SOL_SOCKET, SO_RCVBUF, nullptr, 4, WinSock::WSAEFAULT},
        {"ipx rcvbuf", AF_IPX, 0, SOL_SOCKET, SO_RCVBUF, &size, 4, 0},
        {"ipx sndbuf", AF_IPX, 0, SOL_SOCKET, SO_SNDBUF, &size, 4, 0},
        {"ipx reuse", AF_IPX, 0, SOL_SOCKET, SO_REUSEADDR, &one, 4, 0},
        {"ipx rcvtimeo", AF_IPX, 0, SOL_SOCKET, SO_RCVTIMEO, &timeout_ms, 4, 0},
        {"ipx nodelay", AF_IPX, 0, IPPROTO_TCP, TCP_NODELAY, &one, 4, WinSock::WSAENOPROTOOPT},
        {"netbios sndtimeo", AF_NETBIOS, 0, SOL_SOCKET, SO_SNDTIMEO, &timeout_ms, 4, 0},
        {"netbios nodelay", AF_NETBIOS, 0, IPPROTO_TCP, TCP_NODELAY, &one, 4, WinSock::WSAENOPROTOOPT},
        {"netbios multicast", AF_NETBIOS, 0, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, 8,
         WinSock::WSAENOPROTOOPT},
    };
    for (const Case& c : cases) {
        // A new socket for each row keeps an option set by one case from affecting the next.
        SOCKET s = Make(c.family, c.type);
        ASSERT_NE(s, INVALID_SOCKET) << c.what;
        const int result = setsockopt(s, c.level, c.name, static_cast<const char*>(c.value), c.length);
        if (c.expected == 0) {
            EXPECT_EQ(result, 0) << c.what << ": " << WinSock::WsaErrorName(WSAGetLastError());
        } else {
            EXPECT_EQ(result, SOCKET_ERROR) << c.what;
            // Read before closesocket, so that no later call can replace the error being checked.
            EXPECT_EQ(WSAGetLastError(), c.expected) << c.what;
        }
        closesocket(s);
    }
}

// Catches option values that do not read back in the Windows form.
TEST_F(WinSockOption, ValuesReadBackInTheWindowsForm) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ASSERT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), 4), 0);
    int value = 0;
    // getsockopt takes the length as input and output. The later calls pass the same variable
    // again, so they rely on it still being 4 after each read.
    int length = sizeof value;
    ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &length), 0);
    // Any value other than zero counts as on, unlike the IPX SO_REUSEADDR check below, which
    // demands exactly 1.
    EXPECT_NE(value, 0);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_EQ(value, SOCK_STREAM);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_EQ(value, 0);
    const int size = 65536;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), 4), 0);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&value), &length), 0);
    // Linux itself doubles a receive buffer size when it is set and reports the doubled figure,
    // 131072 for 65536. Callers must get back the number they set, so the layer cannot simply pass
    // on the Linux answer.
    EXPECT_EQ(value, size);
    closesocket(s);
    SOCKET ipx = socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX);
    ASSERT_EQ(setsockopt(ipx, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), 4), 0);
    ASSERT_EQ(getsockopt(ipx, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_EQ(value, 1);
    closesocket(ipx);
    const int count = 8192;
    // The handle s was closed above and its old value is used on purpose: the call must fail on
    // the handle, although the option and value are good.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&count), 4), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOTSOCK) << "closed handle";
}

// Catches a multicast join that is refused for a group, or accepted for an address that is none.
TEST_F(WinSockOption, MulticastJoinAndDropOnADatagramSocket) {
    unsigned short port = 0;
    SOCKET s = r7test::ws::UdpSocket(&port);
    ASSERT_NE(s, INVALID_SOCKET);
    ip_mreq request{};
    request.imr_multiaddr.s_addr = inet_addr("239.255.42.99");
    request.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    const int joined =
        setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request), 8);
    // Only WSAENETDOWN skips the test, since it depends on the machine's loopback set-up. Any
    // other join error falls through and fails the check below. The socket is closed first because
    // the skip returns from the test.
    if (joined != 0 && WSAGetLastError() == WinSock::WSAENETDOWN) {
        closesocket(s);
        GTEST_SKIP() << "loopback has no multicast in this environment";
    }
    EXPECT_EQ(joined, 0) << WinSock::WsaErrorName(WSAGetLastError());
    // The drop passes the same group and interface as the join, because the two together identify
    // the membership.
    EXPECT_EQ(setsockopt(s, IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<const char*>(&request), 8), 0);
    request.imr_multiaddr.s_addr = inet_addr("10.1.2.3");
    EXPECT_EQ(setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request), 8),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
    closesocket(s);
}

}  // namespace

// Catches small buffer sizes reaching Linux, where a 4 KiB receive buffer
// makes every loopback transfer above a few KiB stall for hundreds of
// milliseconds per window (and a UDP socket drop most queued datagrams).
TEST_F(WinSockOption, SmallBuffersAreKeptButNotAppliedToLinux) {
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        SOCKET s = socket(AF_INET, type, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        const int fd = WinSock::Testing::DescriptorOf(s);
        // Taken before any option is set, as the baseline that the later reading must equal. The
        // actual number depends on the system, so it is only required to be positive.
        const int linux_before = r7test::LinuxReceiveBufferOf(fd);
        ASSERT_GT(linux_before, 0);
        const int small = 4096;
        for (const int option : {SO_RCVBUF, SO_SNDBUF})
            ASSERT_EQ(setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&small), 4), 0);
        int value = 0;
        int length = sizeof value;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&value), &length), 0);
        EXPECT_EQ(value, small) << "read back as set";
        // The two readings differ by design: getsockopt reports the 4096 that was asked for, while
        // the descriptor still has its earlier Linux size.
        EXPECT_EQ(r7test::LinuxReceiveBufferOf(fd), linux_before) << "type " << type;
        // A negative size is an error and not merely a small value to remember, so it must fail
        // with WSAEINVAL.
        const int negative = -1;
        EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&negative), 4),
                  SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
        closesocket(s);
    }
}
