// The emulated IPX/SPX and NetBIOS endpoints, which have no file permissions, meet only peers of their own
// user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "OtherUserThread.h"
#include "TestSupport.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"

namespace {

class WinSockLocalUser : public ::testing::Test {
protected:
    r7test::ws::WinSockSession session_;
    r7test::LogCapture log_{false};
};

SOCKET EmulatedSocket(int family) {
    return family == AF_IPX ? socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX)
                            : socket(AF_NETBIOS, SOCK_SEQPACKET, 0);
}

// Numbers of this process, so that test programs running side by side in
// one namespace do not meet.
unsigned short NumberFor(int family, int offset) {
    const unsigned int base = family == AF_IPX
                                  ? 0x1000u + (static_cast<unsigned int>(::getpid()) % 0x2000u) * 4
                                  : static_cast<unsigned int>(::getpid()) % 60 * 4;
    return static_cast<unsigned short>(base + static_cast<unsigned int>(offset));
}

// A listener on the first free number from this process's own: another
// test program whose number falls on the same one may hold it.
SOCKET FreeListener(int family, int offset, char* record, int* record_len) {
    SOCKET listener = INVALID_SOCKET;
    for (int step = 0; listener == INVALID_SOCKET && step < 64; ++step)
        listener =
            r7test::ws::EmulatedListener(family, NumberFor(family, offset + 3 * step), record, record_len);
    return listener;
}

const char* Name(int family) { return family == AF_IPX ? "IPX" : "NetBIOS"; }

}  // namespace

// Without the check, any local user's process could connect to a server's
// emulated endpoint and have its frames served: the server must refuse
// such a client at accept, and the client see the end, not an answer.
TEST_F(WinSockLocalUser, ServerRefusesAClientOfAnotherUser) {
    for (int family : {AF_IPX, AF_NETBIOS}) {
        char record[20];
        int record_len = 0;
        SOCKET listener = FreeListener(family, 0, record, &record_len);
        ASSERT_NE(listener, INVALID_SOCKET) << Name(family);
        SOCKET intruder = INVALID_SOCKET;
        int connected = -1;
        std::string why_not;
        // The intruder's own side lets every user in, so that only the
        // server's check stands between it and the server.
        const bool ran = r7test::RunAsOtherUser(
            [&] {
                intruder = EmulatedSocket(family);
                WinSock::AllowEveryLocalUser(intruder, true);
                connected = connect(intruder, reinterpret_cast<const sockaddr*>(record), record_len);
            },
            why_not);
        if (!ran) {
            closesocket(listener);
            GTEST_SKIP() << why_not;
        }
        ASSERT_EQ(connected, 0) << Name(family);
        ASSERT_EQ(send(intruder, "secret", 6, 0), 6);
        EXPECT_EQ(accept(listener, nullptr, nullptr), INVALID_SOCKET) << Name(family);
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAECONNRESET) << Name(family);
        EXPECT_EQ(log_.Count("refused a client of user 65534", "Warning"), 1u) << Name(family);
        char byte;
        EXPECT_LE(recv(intruder, &byte, 1, 0), 0) << "the intruder sees the end";
        closesocket(intruder);
        closesocket(listener);
        log_.Clear();
    }
}

// Without the check, another user's process that bound the server's name
// first would be handed the client's frames and answer them: the client
// must refuse to connect, naming the endpoint, and send nothing.
TEST_F(WinSockLocalUser, ClientRefusesAnEndpointHeldByAnotherUser) {
    for (int family : {AF_IPX, AF_NETBIOS}) {
        char record[20];
        int record_len = 0;
        SOCKET impostor = INVALID_SOCKET;
        std::string why_not;
        const bool ran = r7test::RunAsOtherUser(
            [&] {
                impostor = FreeListener(family, 1, record, &record_len);
                WinSock::AllowEveryLocalUser(impostor, true);
            },
            why_not);
        if (!ran) GTEST_SKIP() << why_not;
        ASSERT_NE(impostor, INVALID_SOCKET) << Name(family);
        const std::string name =
            WinSock::EmulatedEndpointName(reinterpret_cast<const sockaddr*>(record), record_len);
        ASSERT_FALSE(name.empty());

        SOCKET client = EmulatedSocket(family);
        EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(record), record_len), SOCKET_ERROR)
            << Name(family);
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAECONNREFUSED) << Name(family);
        EXPECT_EQ(log_.Count("emulated endpoint " + name + " is held by user 65534", "Warning"), 1u) << name;
        EXPECT_EQ(send(client, "secret", 6, 0), SOCKET_ERROR) << "nothing goes to the impostor";
        SOCKET taken = accept(impostor, nullptr, nullptr);
        ASSERT_NE(taken, INVALID_SOCKET);
        char byte;
        EXPECT_EQ(recv(taken, &byte, 1, 0), 0) << "the impostor gets no byte";
        closesocket(taken);
        closesocket(client);
        closesocket(impostor);
        log_.Clear();
    }
}

// The setting that opens an endpoint to every user must let a client of
// another user through both checks, and only on emulated sockets.
TEST_F(WinSockLocalUser, EveryUserMayMeetAnEndpointOpenedToAll) {
    for (int family : {AF_IPX, AF_NETBIOS}) {
        char record[20];
        int record_len = 0;
        SOCKET listener = FreeListener(family, 2, record, &record_len);
        ASSERT_NE(listener, INVALID_SOCKET);
        ASSERT_EQ(WinSock::AllowEveryLocalUser(listener, true), 0);
        SOCKET guest = INVALID_SOCKET;
        int connected = -1;
        std::string why_not;
        const bool ran = r7test::RunAsOtherUser(
            [&] {
                guest = EmulatedSocket(family);
                WinSock::AllowEveryLocalUser(guest, true);
                connected = connect(guest, reinterpret_cast<const sockaddr*>(record), record_len);
            },
            why_not);
        if (!ran) {
            closesocket(listener);
            GTEST_SKIP() << why_not;
        }
        ASSERT_EQ(connected, 0) << Name(family);
        SOCKET served = accept(listener, nullptr, nullptr);
        ASSERT_NE(served, INVALID_SOCKET) << Name(family);
        ASSERT_EQ(send(guest, "hello", 5, 0), 5);
        char text[5];
        EXPECT_EQ(recv(served, text, 5, 0), 5);
        EXPECT_EQ(std::string(text, 5), "hello");
        EXPECT_EQ(log_.Records().size(), 0u);
        closesocket(served);
        closesocket(guest);
        closesocket(listener);
    }
    unsigned short port = 0;
    SOCKET tcp = r7test::ws::TcpListener(&port);
    EXPECT_EQ(WinSock::AllowEveryLocalUser(tcp, true), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
    closesocket(tcp);
}
