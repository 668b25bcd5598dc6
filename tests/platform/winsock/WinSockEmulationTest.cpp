/*
 * Exercises the emulated IPX and NetBIOS families through the ordinary socket calls: data
 * transfer, address matching, name conflicts, address records and connect retries. Small helpers
 * open the sockets and pass typed address records to connect and bind. IPX tests bind number 0 and
 * read back the number chosen, while NetBIOS tests build names from the process id, so parallel
 * runs do not collide. A listener has to be bound before listen, and listening before a client can
 * connect.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "WinSock.h"
#include "WinSockTestSupport.h"
#include "WinSockTesting.h"

namespace {

class WinSockEmulation : public ::testing::Test {
protected:
    r7test::ws::WinSockSession session_;
};

// Passed as both the network and the node of an IPX address; such an address stands for this host.
const char kZeros[6] = {};

SOCKET IpxSocket() { return socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX); }
SOCKET NetbiosSocket() { return socket(AF_NETBIOS, SOCK_SEQPACKET, 0); }

// A NetBIOS name of this process: test programs run side by side in one namespace.
std::string ProcessName(const char* tag, char last) {
    // The tag is padded or cut to 6 characters, then come 8 hex digits and a space: 15 characters,
    // plus the last byte makes the 16 of a NetBIOS name. For "TAKEN" and process id 4660 the text
    // is "TAKEN 00001234 ".
    char text[17];
    std::snprintf(text, sizeof text, "%-6.6s%08X ", tag, static_cast<unsigned>(::getpid()));
    return std::string(text, 15) + last;
}

// The socket number an IPX socket was bound to.
unsigned short BoundNumber(SOCKET s) {
    SOCKADDR_IPX name{};
    int length = sizeof name;
    // Returns 0 if the name cannot be read. The number stays in the record's own byte order, so it
    // can go straight back into IpxAddress.
    return getsockname(s, reinterpret_cast<sockaddr*>(&name), &length) == 0 ? name.sa_socket : 0;
}

// Record must be the family's own type: the length comes from sizeof, so a record already cast to
// sockaddr would be passed with the wrong size.
template <typename Record>
int Connect(SOCKET s, const Record& record) {
    return connect(s, reinterpret_cast<const sockaddr*>(&record), sizeof record);
}
template <typename Record>
int Bind(SOCKET s, const Record& record) {
    return bind(s, reinterpret_cast<const sockaddr*>(&record), sizeof record);
}

// Catches frames that do not pass over the emulated families exactly as over TCP.
TEST_F(WinSockEmulation, FramesPassOverIpxAndNetbiosAsOverTcp) {
    for (int family : {AF_IPX, AF_NETBIOS}) {
        r7test::ws::StreamPair pair(family);
        ASSERT_TRUE(pair.ok()) << family;
        const char frame[] = {9, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
        ASSERT_EQ(send(pair.client, frame, sizeof frame, 0), static_cast<int>(sizeof frame));
        char length[4];
        // One 9-byte send is read as 4 and then 5 bytes, which works only if a short read leaves
        // the rest queued, as in a TCP stream.
        ASSERT_EQ(recv(pair.server, length, 4, 0), 4);
        char rest[5];
        ASSERT_EQ(recv(pair.server, rest, 5, 0), 5);
        EXPECT_EQ(std::memcmp(rest, "hello", 5), 0);
        const uint32_t timeout_ms = 100;
        ASSERT_EQ(
            setsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), 4),
            0);
        // Nothing is queued now, so this read has to run into the 100 ms timeout.
        EXPECT_EQ(recv(pair.server, rest, 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WinSock::WSAETIMEDOUT) << family;
        WinSock::fd_set readable{};
        FD_SET(pair.server, &readable);
        ASSERT_EQ(send(pair.client, "x", 1, 0), 1);
        const WinSock::timeval timeout{20, 0};
        EXPECT_EQ(WinSock::select(0, &readable, nullptr, nullptr, &timeout), 1) << family;
        // The "x" is still unread here: the close must not discard it, so the next read gives 1
        // byte and only the one after gives 0.
        pair.CloseClient();
        EXPECT_EQ(recv(pair.server, rest, 1, 0), 1);
        EXPECT_EQ(recv(pair.server, rest, 1, 0), 0) << "the peer's close ends the stream";
    }
}

// Catches IPX addresses that reach the wrong endpoint, hang, or reach other hosts' numbers.
TEST_F(WinSockEmulation, IpxAddressesReachOnlyThisHostsEndpoints) {
    const char net[4] = {0x00, 0x00, 0x00, 0x01};
    const char node[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    // Gives this host a known address, so that the cases below can differ from it in the node
    // alone or in the network alone.
    WinSock::SetLocalIpxAddress(net, node);
    SOCKET listener = IpxSocket();
    ASSERT_EQ(Bind(listener, r7test::ws::IpxAddress(kZeros, kZeros, 0)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const unsigned short number = BoundNumber(listener);
    SOCKET unused = IpxSocket();
    ASSERT_EQ(Bind(unused, r7test::ws::IpxAddress(kZeros, kZeros, 0)), 0);
    const unsigned short free_number = BoundNumber(unused);
    // Closing the socket frees the number it was given, which leaves a valid number with no
    // endpoint behind it.
    closesocket(unused);
    const char other_node[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
    const char other_net[4] = {0x00, 0x00, 0x00, 0x07};
    struct Case {
        const char* what;
        SOCKADDR_IPX address;
        // 0 if the connect must succeed, otherwise the error code it must leave.
        int expected;
    };
    const Case cases[] = {
        {"all zeros", r7test::ws::IpxAddress(kZeros, kZeros, number), 0},
        {"this host", r7test::ws::IpxAddress(net, node, number), 0},
        {"other node", r7test::ws::IpxAddress(net, other_node, number), WinSock::WSAENETUNREACH},
        {"other network", r7test::ws::IpxAddress(other_net, node, number), WinSock::WSAENETUNREACH},
        {"no endpoint", r7test::ws::IpxAddress(kZeros, kZeros, free_number), WinSock::WSAECONNREFUSED},
    };
    for (const Case& c : cases) {
        SOCKET client = IpxSocket();
        const auto start = std::chrono::steady_clock::now();
        const int result = Connect(client, c.address);
        // An unreachable address must be refused promptly; a connect that waits for a timeout
        // would fail here even with the right error code.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(result, 0) << c.what << ": " << WinSock::WsaErrorName(WSAGetLastError());
            // Takes the connection off the listener's queue, so each successful case starts with
            // an empty one.
            SOCKET accepted = accept(listener, nullptr, nullptr);
            EXPECT_NE(accepted, INVALID_SOCKET) << c.what;
            closesocket(accepted);
        } else {
            EXPECT_EQ(result, SOCKET_ERROR) << c.what;
            EXPECT_EQ(WSAGetLastError(), c.expected) << c.what;
        }
        closesocket(client);
    }
    closesocket(listener);
}

// Catches a second endpoint on a taken IPX socket number or NetBIOS name.
TEST_F(WinSockEmulation, TakenNumbersAndNamesFailWithAddrInUse) {
    SOCKET first = IpxSocket();
    SOCKET second = IpxSocket();
    const int one = 1;
    // Even with SO_REUSEADDR set on the second socket, the taken number must be refused.
    setsockopt(second, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), 4);
    ASSERT_EQ(Bind(first, r7test::ws::IpxAddress(kZeros, kZeros, 0)), 0);
    EXPECT_EQ(Bind(second, r7test::ws::IpxAddress(kZeros, kZeros, BoundNumber(first))), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEADDRINUSE);
    closesocket(first);
    closesocket(second);
    SOCKET nb_first = NetbiosSocket();
    SOCKET nb_second = NetbiosSocket();
    ASSERT_EQ(Bind(nb_first, r7test::ws::NetbiosAddress(ProcessName("TAKEN", '\x88'))), 0);
    EXPECT_EQ(Bind(nb_second, r7test::ws::NetbiosAddress(ProcessName("TAKEN", '\x88'))), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEADDRINUSE);
    // Only the 16th byte differs from the taken name, so the whole name has to be compared. It
    // also shows that a failed bind leaves the socket usable.
    EXPECT_EQ(Bind(nb_second, r7test::ws::NetbiosAddress(ProcessName("TAKEN", '\x89'))), 0)
        << "another name is free";
    closesocket(nb_first);
    closesocket(nb_second);
}

// Catches emulated addresses reported in Unix-domain form, or written past a 16-byte buffer.
TEST_F(WinSockEmulation, AddressesComeInTheFamilysRecordCutToTheBuffer) {
    SOCKET listener = NetbiosSocket();
    const SOCKADDR_NB server_name = r7test::ws::NetbiosAddress(ProcessName("NAMES", '\x01'));
    ASSERT_EQ(Bind(listener, server_name), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    SOCKET client = NetbiosSocket();
    ASSERT_EQ(Connect(client, server_name), 0);
    char buffer[24];
    // The fill value reveals any write past the 16 bytes offered to accept; the full NetBIOS
    // record has 20.
    std::memset(buffer, 0x7E, sizeof buffer);
    int length = 16;
    SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(buffer), &length);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(buffer[16], 0x7E) << "nothing past the caller's length";
    SOCKADDR_NB client_name{};
    length = sizeof client_name;
    // The client was not bound explicitly, yet after connect it has a name of its own, and its
    // first 16 bytes must equal what accept reported.
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&client_name), &length), 0);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(client_name.snb_family, AF_NETBIOS);
    EXPECT_EQ(std::memcmp(buffer, &client_name, 16), 0) << "accept names the client as it names itself";
    SOCKADDR_NB peer{};
    length = sizeof peer;
    ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(std::memcmp(&peer, &server_name, sizeof peer), 0);
    for (SOCKET s : {accepted, client, listener}) closesocket(s);

    SOCKET ipx_listener = IpxSocket();
    ASSERT_EQ(Bind(ipx_listener, r7test::ws::IpxAddress(kZeros, kZeros, 0)), 0)
        << "number 0 picks a free one";
    SOCKADDR_IPX ipx_name{};
    length = sizeof ipx_name;
    ASSERT_EQ(getsockname(ipx_listener, reinterpret_cast<sockaddr*>(&ipx_name), &length), 0);
    EXPECT_EQ(length, 14);
    EXPECT_NE(ipx_name.sa_socket, 0);
    char net[4], node[6];
    // Asks the layer for the address instead of assuming one, since another test in the same
    // process may have set it.
    WinSock::GetLocalIpxAddress(net, node);
    EXPECT_EQ(std::memcmp(ipx_name.sa_netnum, net, 4), 0);
    EXPECT_EQ(std::memcmp(ipx_name.sa_nodenum, node, 6), 0);
    // Without a bind or connect the socket has no name to report and nothing to listen on, so both
    // calls fail with WSAEINVAL.
    SOCKET unbound = IpxSocket();
    EXPECT_EQ(getsockname(unbound, reinterpret_cast<sockaddr*>(&ipx_name), &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
    EXPECT_EQ(listen(unbound, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
    closesocket(unbound);
    closesocket(ipx_listener);
}

// Catches a refused emulated connect that cannot be retried on the same socket (the client retries five
// times).
TEST_F(WinSockEmulation, RefusedConnectCanBeRetried) {
    const SOCKADDR_NB name = r7test::ws::NetbiosAddress(ProcessName("RETRY", '\x02'));
    SOCKET client = NetbiosSocket();
    // No endpoint holds the name yet, so this is refused; the same socket must connect once the
    // listener exists.
    EXPECT_EQ(Connect(client, name), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAECONNREFUSED);
    SOCKET listener = NetbiosSocket();
    ASSERT_EQ(Bind(listener, name), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Succeeds before any accept call, because the listener queues the connection.
    EXPECT_EQ(Connect(client, name), 0);
    for (SOCKET s : {client, listener}) closesocket(s);
}

}  // namespace
