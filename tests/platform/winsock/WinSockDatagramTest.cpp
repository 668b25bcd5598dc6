/*
 * Sends datagrams from one loopback UDP socket to another and checks what the receive calls report
 * when the data or address buffer is short, or the datagram is empty. The fixture opens both
 * sockets before each test and closes them afterwards. The port numbers it records address the
 * receiver and identify the sender. Several tests end with a further read, because what is still
 * queued shows whether the failed call consumed its datagram.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WinSock.h"
#include "WinSockTestSupport.h"

namespace {

// Two bound UDP sockets on loopback.
class WinSockDatagram : public ::testing::Test {
protected:
    void SetUp() override {
        receiver_ = r7test::ws::UdpSocket(&receiver_port_);
        sender_ = r7test::ws::UdpSocket(&sender_port_);
        ASSERT_NE(receiver_, INVALID_SOCKET);
        ASSERT_NE(sender_, INVALID_SOCKET);
        // Twenty seconds in milliseconds, so a datagram that does not arrive fails the read
        // instead of hanging the test.
        const uint32_t timeout_ms = 20000;
        setsockopt(receiver_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), 4);
    }
    void TearDown() override {
        closesocket(receiver_);
        closesocket(sender_);
    }
    int SendToReceiver(const std::string& data) {
        const sockaddr_in to = r7test::ws::LoopbackAddress(receiver_port_);
        return sendto(sender_, data.data(), static_cast<int>(data.size()), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    r7test::ws::WinSockSession session_;
    SOCKET receiver_ = INVALID_SOCKET;
    SOCKET sender_ = INVALID_SOCKET;
    unsigned short receiver_port_ = 0;
    unsigned short sender_port_ = 0;
};

// Catches a datagram cut silently to the buffer (Linux's default) instead of failing with WSAEMSGSIZE.
TEST_F(WinSockDatagram, ShortBufferFailsWithMsgSizeAndDiscardsTheDatagram) {
    for (bool with_from : {false, true}) {
        ASSERT_EQ(SendToReceiver("0123456789"), 10);
        // Queued before the first read, so that the last recv can tell the two outcomes apart:
        // "next" if the long datagram was dropped, "456789" if its tail was kept.
        ASSERT_EQ(SendToReceiver("next"), 4);
        char buffer[4] = {};
        sockaddr_in from{};
        int fromlen = sizeof from;
        const int result =
            with_from ? recvfrom(receiver_, buffer, 4, 0, reinterpret_cast<sockaddr*>(&from), &fromlen)
                      : recv(receiver_, buffer, 4, 0);
        EXPECT_EQ(result, SOCKET_ERROR) << with_from;
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAEMSGSIZE) << with_from;
        // The call fails, yet the first four bytes have been copied into the buffer.
        EXPECT_EQ(std::memcmp(buffer, "0123", 4), 0);
        if (with_from) {
            EXPECT_EQ(ntohs(from.sin_port), sender_port_);
        }
        char next[16] = {};
        EXPECT_EQ(recv(receiver_, next, sizeof next, 0), 4) << "the long datagram is gone";
        EXPECT_STREQ(next, "next");
    }
}

// Catches an empty datagram taken as an error or as the end of a stream.
TEST_F(WinSockDatagram, EmptyDatagramArrivesAsZeroBytes) {
    ASSERT_EQ(SendToReceiver(""), 0);
    char buffer[8];
    sockaddr_in from{};
    int fromlen = sizeof from;
    EXPECT_EQ(recvfrom(receiver_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromlen), 0);
    EXPECT_EQ(fromlen, 16);
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(ntohs(from.sin_port), sender_port_);
}

// Catches a connected datagram socket that cannot send without an address, or a short from-buffer accepted.
TEST_F(WinSockDatagram, ConnectedSocketSendsAndShortFromBufferIsRefused) {
    const sockaddr_in to = r7test::ws::LoopbackAddress(receiver_port_);
    ASSERT_EQ(connect(sender_, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(send(sender_, "abc", 3, 0), 3);
    char buffer[8];
    sockaddr_in from{};
    // Eight bytes cannot hold the 16-byte sockaddr_in.
    int fromlen = 8;
    EXPECT_EQ(recvfrom(receiver_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromlen),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
    // The refused call left the datagram queued, so a plain recv still gets its three bytes.
    EXPECT_EQ(recv(receiver_, buffer, sizeof buffer, 0), 3);
}

}  // namespace
