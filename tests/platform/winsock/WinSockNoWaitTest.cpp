// The transfers that never wait, which the server's network threads use
// between selects, and the batch receive of datagrams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"

namespace {

class WinSockNoWait : public ::testing::Test {
protected:
    r7test::ws::WinSockSession session_;
};

// Catches a receive that waits (or reports a time-out) on an empty socket,
// or that loses the end of the stream.
TEST_F(WinSockNoWait, ReceiveAvailableTakesWhatIsThereAndNeverWaits) {
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    char buffer[64];
    EXPECT_EQ(WinSock::ReceiveAvailable(pair.server, buffer, sizeof buffer), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEWOULDBLOCK);
    ASSERT_EQ(send(pair.client, "hello", 5, 0), 5);
    int got = SOCKET_ERROR;
    ASSERT_TRUE(r7test::WaitFor([&] {
        got = WinSock::ReceiveAvailable(pair.server, buffer, sizeof buffer);
        return got != SOCKET_ERROR;
    }));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "hello");
    pair.CloseClient();
    ASSERT_TRUE(r7test::WaitFor([&] { return WinSock::ReceiveAvailable(pair.server, buffer, 64) == 0; }));
}

// Catches a send that blocks on a peer that does not read, instead of
// taking what fits and then refusing with WSAEWOULDBLOCK.
TEST_F(WinSockNoWait, SendAvailableTakesWhatFitsAndNeverWaits) {
    r7test::ws::StreamPair pair;
    ASSERT_TRUE(pair.ok());
    const std::string chunk(1 << 20, 'x');
    long long taken = 0;
    int sent = 0;
    for (int i = 0; i < 1000 && sent != SOCKET_ERROR; ++i) {
        sent = WinSock::SendAvailable(pair.server, chunk.data(), static_cast<int>(chunk.size()));
        if (sent > 0) taken += sent;
    }
    EXPECT_EQ(sent, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEWOULDBLOCK);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 1000LL << 20);
}

// Catches a batch that loses, merges or reorders datagrams, gives a sender
// to the wrong datagram, or cuts a long one without saying so.
TEST(WinSockDatagramBatch, ReceivesEachDatagramWithItsSender) {
    r7test::ws::WinSockSession session;
    unsigned short receiver_port = 0;
    const SOCKET receiver = r7test::ws::UdpSocket(&receiver_port);
    ASSERT_NE(receiver, INVALID_SOCKET);
    std::vector<SOCKET> senders(3);
    std::vector<unsigned short> ports(3);
    const sockaddr_in to = r7test::ws::LoopbackAddress(receiver_port);
    for (size_t i = 0; i < senders.size(); ++i) {
        senders[i] = r7test::ws::UdpSocket(&ports[i]);
        ASSERT_NE(senders[i], INVALID_SOCKET);
        const std::string payload = i == 2 ? std::string(100, 'L') : "datagram " + std::to_string(i);
        ASSERT_EQ(sendto(senders[i], payload.data(), static_cast<int>(payload.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<int>(payload.size()));
    }
    char storage[4][64];
    WinSock::DatagramSlot slots[4] = {};
    for (int i = 0; i < 4; ++i) {
        slots[i].buffer = storage[i];
        slots[i].capacity = sizeof storage[i];
    }
    int received = 0;
    ASSERT_TRUE(r7test::WaitFor([&] {
        const int got = WinSock::ReceiveDatagrams(receiver, slots + received, 4 - received);
        if (got > 0) received += got;
        return received >= 3;
    }));
    EXPECT_EQ(received, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ntohs(reinterpret_cast<const WinSock::sockaddr_in&>(slots[i].from).sin_port),
                  ports[static_cast<size_t>(i)]);
        if (i < 2) {
            EXPECT_EQ(std::string(slots[i].buffer, static_cast<size_t>(slots[i].length)),
                      "datagram " + std::to_string(i));
            EXPECT_FALSE(slots[i].truncated);
        } else {
            EXPECT_TRUE(slots[i].truncated);
        }
    }
    EXPECT_EQ(WinSock::ReceiveDatagrams(receiver, slots, 4), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEWOULDBLOCK);
    for (SOCKET s : senders) closesocket(s);
    closesocket(receiver);
}

}  // namespace
