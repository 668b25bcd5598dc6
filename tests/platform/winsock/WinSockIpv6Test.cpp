// The IPv6 calls of the sockets layer: AF_INET6 sockets over ::1, the dual-stack option, and the resolver
// calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ipv6Support.h"
#include "WinSock.h"
#include "WinSockTestSupport.h"

namespace {

// Zeroing the record first leaves the flow label and scope at 0. The port comes in host order and
// is stored in network order. An address that does not parse fails the running test, but the
// record is still returned. "::" with port 0 stands for any local address and a port the system
// picks.
sockaddr_in6 Ipv6Record(const char* iAddress, unsigned short iPort) {
    sockaddr_in6 record;
    std::memset(&record, 0, sizeof record);
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(iPort);
    EXPECT_EQ(inet_pton(AF_INET6, iAddress, &record.sin6_addr), 1) << iAddress;
    return record;
}

// Gives the address alone, without port or scope. On failure it returns "?", because building a
// std::string from the null that inet_ntop returns would be undefined.
std::string TextOf(const sockaddr_in6& iRecord) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &iRecord.sin6_addr, text, sizeof text) != nullptr ? text : "?";
}

// A socket of iFamily bound to iRecord, or INVALID_SOCKET; the port it got in *oPort.
template <typename Record>
SOCKET BoundSocket(int iFamily, int iType, const Record& iRecord, unsigned short* oPort) {
    SOCKET s = socket(iFamily, iType, 0);
    // This and the failed bind below return without writing *oPort, so callers set their port
    // variable before the call.
    if (s == INVALID_SOCKET) return s;
    // The length follows from the template type: 16 for sockaddr_in, 28 for sockaddr_in6.
    if (bind(s, reinterpret_cast<const sockaddr*>(&iRecord), sizeof iRecord) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    Record bound;
    int length = sizeof bound;
    // A caller that binds to port 0 learns the real port only from this call. Reading it through
    // sockaddr_in works for both families, since the port sits at the same offset, right after the
    // two-byte family.
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    *oPort = ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    return s;
}

// Tests pass each socket they open through Keep, and TearDown closes them, even when an ASSERT
// ends the body early. A test must therefore not close a kept socket itself.
class WinSockIpv6 : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so machines without ::1 report
        // these tests as skipped rather than failed.
        if (!r7test::HasIpv6Loopback()) GTEST_SKIP() << r7test::kNoIpv6Loopback;
        ASSERT_TRUE(session_.Ok());
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the sockets are closed while
        // session_ still exists.
        for (SOCKET s : sockets_) closesocket(s);
    }
    // Returns its argument unchanged so that it can wrap the opening call. An invalid handle is
    // not stored, which leaves the check to the caller.
    SOCKET Keep(SOCKET s) {
        if (s != INVALID_SOCKET) sockets_.push_back(s);
        return s;
    }

    r7test::ws::WinSockSession session_;
    std::vector<SOCKET> sockets_;
};

// Catches records of the wrong size or family on the way in or out: a
// stream over ::1 names both ends with 28-byte AF_INET6 records, refuses a
// buffer of IPv4 size and an IPv4 record.
TEST_F(WinSockIpv6, StreamOverLoopbackNamesBothEndsInTheirOwnRecords) {
    unsigned short port = 0;
    const SOCKET listener = Keep(BoundSocket(AF_INET6, SOCK_STREAM, Ipv6Record("::1", 0), &port));
    ASSERT_NE(listener, INVALID_SOCKET);
    ASSERT_NE(port, 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const SOCKET client = Keep(socket(AF_INET6, SOCK_STREAM, 0));
    // The IPv4 record is copied into larger storage so that the 28 bytes announced to connect
    // really exist. With the length right, only the family can be the cause of the refusal.
    sockaddr_storage as_ipv4{};
    const sockaddr_in ipv4 = r7test::ws::LoopbackAddress(port);
    std::memcpy(&as_ipv4, &ipv4, sizeof ipv4);
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&as_ipv4), sizeof(sockaddr_in6)),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEAFNOSUPPORT);
    const sockaddr_in6 server_record = Ipv6Record("::1", port);
    // The opposite case: the right family, but a length of 16 where 28 is needed. This gives
    // WSAEFAULT rather than the family error.
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&server_record), sizeof ipv4), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
    // Uses the same socket again, so the two refusals above must have left it able to connect.
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&server_record), sizeof server_record), 0);

    sockaddr_in too_small;
    int small_length = sizeof too_small;
    // The 16-byte buffer cannot hold the peer's 28-byte record. The refusal must leave the
    // connection waiting, because the client connects only once and the next accept has to receive
    // it.
    EXPECT_EQ(accept(listener, reinterpret_cast<sockaddr*>(&too_small), &small_length), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
    sockaddr_storage peer;
    int length = sizeof peer;
    const SOCKET server = Keep(accept(listener, reinterpret_cast<sockaddr*>(&peer), &length));
    ASSERT_NE(server, INVALID_SOCKET);
    // 28 is the full sockaddr_in6: family 2, port 2, flow 4, address 16 and scope 4 bytes. The
    // storage offered was larger, so the call must have written the true length back.
    EXPECT_EQ(length, 28);
    EXPECT_EQ(peer.ss_family, AF_INET6);
    EXPECT_EQ(TextOf(reinterpret_cast<const sockaddr_in6&>(peer)), "::1");

    sockaddr_in6 client_name;
    int name_length = sizeof client_name;
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&client_name), &name_length), 0);
    // Both ports are in network order, so they compare without conversion.
    EXPECT_EQ(client_name.sin6_port, reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    sockaddr_in6 server_name;
    name_length = sizeof server_name;
    ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&server_name), &name_length), 0);
    EXPECT_EQ(ntohs(server_name.sin6_port), port);

    ASSERT_EQ(send(client, "six", 3, 0), 3);
    char got[3];
    ASSERT_EQ(recv(server, got, 3, 0), 3);
    EXPECT_EQ(std::string(got, 3), "six");
}

// Catches a socket that follows the machine's default instead of Windows'
// (IPv6 only until told), and an IPv4 peer of a dual-stack socket named in
// any form but its mapped one. The option is refused where it means nothing.
TEST_F(WinSockIpv6, DualStackIsOffUntilAskedAndNamesIpv4PeersMapped) {
    unsigned short port = 0;
    const SOCKET only_six = Keep(BoundSocket(AF_INET6, SOCK_STREAM, Ipv6Record("::", 0), &port));
    ASSERT_NE(only_six, INVALID_SOCKET);
    // Starts at neither 0 nor 1, so a call that succeeds without writing the value is noticed.
    int value = -1;
    int length = sizeof value;
    ASSERT_EQ(getsockopt(only_six, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_EQ(value, 1);
    // The same port is still free for IPv4.
    unsigned short same = 0;
    const SOCKET beside = Keep(BoundSocket(AF_INET, SOCK_STREAM, r7test::ws::LoopbackAddress(port), &same));
    EXPECT_NE(beside, INVALID_SOCKET);
    EXPECT_EQ(same, port);

    const SOCKET dual = Keep(socket(AF_INET6, SOCK_STREAM, 0));
    const int off = 0;
    // The option has to be switched off before bind, since Linux refuses to change it on a bound
    // socket.
    ASSERT_EQ(setsockopt(dual, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off),
              0);
    const sockaddr_in6 any = Ipv6Record("::", 0);
    ASSERT_EQ(bind(dual, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(dual, 4), 0);
    sockaddr_in6 bound;
    length = sizeof bound;
    ASSERT_EQ(getsockname(dual, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const SOCKET four = Keep(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in to = r7test::ws::LoopbackAddress(ntohs(bound.sin6_port));
    ASSERT_EQ(connect(four, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    sockaddr_in6 peer;
    length = sizeof peer;
    ASSERT_NE(Keep(accept(dual, reinterpret_cast<sockaddr*>(&peer), &length)), INVALID_SOCKET);
    EXPECT_EQ(TextOf(peer), "::ffff:127.0.0.1");

    const SOCKET ipv4 = Keep(socket(AF_INET, SOCK_STREAM, 0));
    // An IPv6 option on an IPv4 socket must fail, even though the value and its size are valid.
    EXPECT_EQ(setsockopt(ipv4, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOPROTOOPT);
    const SOCKET datagram6 = Keep(socket(AF_INET6, SOCK_DGRAM, 0));
    // The reverse mismatch: an IPv4 multicast request on an IPv6 datagram socket must give the
    // same error.
    ip_mreq request{};
    request.imr_multiaddr.s_addr = inet_addr("224.1.2.3");
    EXPECT_EQ(setsockopt(datagram6, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                         sizeof request),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAENOPROTOOPT);
}

// Catches datagrams whose sender is cut to an IPv4 record, by recvfrom or
// by the batch receive, so that a reply could not find its way back.
TEST_F(WinSockIpv6, DatagramsOverLoopbackCarryTheirSendersWhole) {
    unsigned short receiver_port = 0, sender_port = 0;
    const SOCKET receiver = Keep(BoundSocket(AF_INET6, SOCK_DGRAM, Ipv6Record("::1", 0), &receiver_port));
    const SOCKET sender = Keep(BoundSocket(AF_INET6, SOCK_DGRAM, Ipv6Record("::1", 0), &sender_port));
    ASSERT_NE(receiver, INVALID_SOCKET);
    ASSERT_NE(sender, INVALID_SOCKET);
    // The receive timeout, in milliseconds, turns a lost datagram into a failed check after 20
    // seconds instead of a test that hangs.
    const uint32_t timeout_ms = 20000;
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), 4);
    const sockaddr_in6 to = Ipv6Record("::1", receiver_port);
    // Sends one datagram for each receive path: recvfrom takes "one" and the batch receive takes
    // "two".
    for (const char* text : {"one", "two"})
        ASSERT_EQ(sendto(sender, text, 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 3);

    char got[8];
    sockaddr_in short_from;
    int short_length = sizeof short_from;
    // The refusal must not consume the datagram, because the next recvfrom still expects "one".
    EXPECT_EQ(recvfrom(receiver, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&short_from), &short_length),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEFAULT);
    sockaddr_in6 from;
    int from_length = sizeof from;
    ASSERT_EQ(recvfrom(receiver, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &from_length), 3);
    EXPECT_EQ(std::string(got, 3), "one");
    EXPECT_EQ(from_length, 28);
    EXPECT_EQ(ntohs(from.sin6_port), sender_port);
    EXPECT_EQ(TextOf(from), "::1");

    char room[8];
    // The caller supplies the buffer and its capacity; the call fills in the length and the
    // sender. With a single slot, the return value 1 is the number of datagrams received.
    WinSock::DatagramSlot slot{};
    slot.buffer = room;
    slot.capacity = sizeof room;
    ASSERT_EQ(WinSock::ReceiveDatagrams(receiver, &slot, 1), 1);
    EXPECT_EQ(std::string(room, static_cast<size_t>(slot.length)), "two");
    const auto& batch_from = reinterpret_cast<const sockaddr_in6&>(slot.from);
    EXPECT_EQ(batch_from.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(batch_from.sin6_port), sender_port);
    // The answer goes back to the sender's own record.
    ASSERT_EQ(sendto(receiver, "ack", 3, 0, reinterpret_cast<const sockaddr*>(&from), from_length), 3);
    setsockopt(sender, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), 4);
    // Receiving the answer proves that the record from recvfrom was complete enough to use as a
    // destination.
    ASSERT_EQ(recv(sender, got, sizeof got, 0), 3);
    EXPECT_EQ(std::string(got, 3), "ack");
}

// Catches texts converted loosely or into the wrong family, and failures
// reported with Linux's numbers instead of Windows'.
TEST(WinSockAddressText, PtonAndNtopTakeStrictTextsOfEitherFamily) {
    // A result of 0 means the text is not valid for that family, and its null back text ends the
    // case early. The long form with capitals must come back shortened and in lower case. "10.1"
    // is refused although inet_addr accepts such short forms.
    const struct {
        int family;
        const char* text;
        int result;
        const char* back;  // what inet_ntop writes of it
    } cases[] = {
        {AF_INET6, "::1", 1, "::1"},
        {AF_INET6, "2001:DB8:0:0:0:0:0:7", 1, "2001:db8::7"},
        {AF_INET6, "::ffff:192.0.2.7", 1, "::ffff:192.0.2.7"},
        {AF_INET6, "[::1]", 0, nullptr},
        {AF_INET6, "1::2::3", 0, nullptr},
        {AF_INET6, "127.0.0.1", 0, nullptr},
        {AF_INET, "192.0.2.7", 1, "192.0.2.7"},
        {AF_INET, "10.1", 0, nullptr},
        {AF_INET, "::1", 0, nullptr},
    };
    for (const auto& c : cases) {
        // Sixteen bytes hold an address of either family; IPv4 fills only the first four.
        unsigned char bytes[16] = {};
        EXPECT_EQ(inet_pton(c.family, c.text, bytes), c.result) << c.text;
        if (c.back == nullptr) continue;
        char text[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(c.family, bytes, text, sizeof text), nullptr) << c.text;
        EXPECT_STREQ(text, c.back);
    }
    unsigned char bytes[16] = {};
    // An unsupported family gives SOCKET_ERROR and sets an error code, unlike a malformed text,
    // which gives 0.
    EXPECT_EQ(inet_pton(AF_IPX, "::1", bytes), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEAFNOSUPPORT);
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::7", bytes), 1);
    // "2001:db8::7" needs 12 bytes with its terminator, so four are too few.
    char tiny[4];
    EXPECT_EQ(inet_ntop(AF_INET6, bytes, tiny, sizeof tiny), nullptr);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEINVAL);
    // The buffer is too small here as well, so the expected code shows that the family is judged
    // before the size.
    EXPECT_EQ(inet_ntop(AF_NETBIOS, bytes, tiny, sizeof tiny), nullptr);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAEAFNOSUPPORT);
}

// The addresses of a getaddrinfo result, as texts with their ports.
std::vector<std::string> Addresses(const addrinfo* iList) {
    // Each entry reads family digit, host, port, as in "6 ::1 4711". List order is kept, so
    // comparing the vectors also checks the order of the results. A null list gives an empty
    // vector.
    std::vector<std::string> texts;
    for (const addrinfo* item = iList; item != nullptr; item = item->ai_next) {
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        // The numeric flags give the address and port as they are, so no name lookup can alter the
        // text being compared.
        EXPECT_EQ(getnameinfo(item->ai_addr, static_cast<int>(item->ai_addrlen), host, sizeof host, serv,
                              sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV),
                  0);
        EXPECT_EQ(item->ai_addrlen, item->ai_family == AF_INET6 ? 28u : 16u);
        texts.push_back(std::string(item->ai_family == AF_INET6 ? "6 " : "4 ") + host + " " + serv);
    }
    return texts;
}

// Catches literals that go to a resolver, zones lost, the hosts file read
// out of order or past for the system's resolver, and errors in Linux's
// numbers. Every name here comes from the test's own file.
TEST(WinSockResolver, GetaddrinfoConvertsLiteralsAndReadsTheHostsFileInOrder) {
    // One name has an address of each family on separate lines, and the alias "dual" stands only
    // on the ::1 line. The remaining names have a single family, which lets the cases below ask
    // for the one they lack.
    r7test::HostsFileForTest hosts(
        "# the test's own names\n"
        "::1        both.r7test dual\n"
        "127.0.0.1  both.r7test\n"
        "127.0.0.2  four.r7test\n"
        "2001:db8::9 six.r7test   # a comment after\n");
    r7test::ws::WinSockSession session;
    ASSERT_TRUE(session.Ok());
    addrinfo hints{};
    // Naming one socket type keeps the list to one entry per address instead of one for each type.
    hints.ai_socktype = SOCK_STREAM;
    // "DUAL" finds its alias whatever the case and yields only ::1, as the alias is missing from
    // the IPv4 line. "localhost" must fail because the test's file does not list it. "four.r7test"
    // is in the file, but AI_NUMERICHOST forbids looking it up.
    const struct {
        const char* node;
        const char* service;
        int family;
        int flags;
        int status;
        std::vector<std::string> addresses;
    } cases[] = {
        {"::1", "4711", AF_UNSPEC, 0, 0, {"6 ::1 4711"}},
        {"127.0.0.1", "4711", AF_UNSPEC, 0, 0, {"4 127.0.0.1 4711"}},
        {"fe80::1%lo", nullptr, AF_INET6, AI_NUMERICHOST, 0, {"6 fe80::1%lo 0"}},
        {"DUAL", "1", AF_UNSPEC, 0, 0, {"6 ::1 1"}},
        {"both.r7test", "80", AF_UNSPEC, 0, 0, {"6 ::1 80", "4 127.0.0.1 80"}},
        {"both.r7test", "80", AF_INET, 0, 0, {"4 127.0.0.1 80"}},
        {"six.r7test", nullptr, AF_INET6, 0, 0, {"6 2001:db8::9 0"}},
        {"six.r7test", nullptr, AF_INET, 0, WinSock::WSAHOST_NOT_FOUND, {}},
        {"four.r7test", nullptr, AF_UNSPEC, AI_NUMERICHOST, WinSock::WSAHOST_NOT_FOUND, {}},
        {"localhost", nullptr, AF_UNSPEC, 0, WinSock::WSAHOST_NOT_FOUND, {}},
        {"::1", nullptr, AF_IPX, 0, WinSock::WSAEAFNOSUPPORT, {}},
        {"::1", nullptr, AF_UNSPEC, 0x40000, WinSock::WSAEINVAL, {}},
        {nullptr, nullptr, AF_UNSPEC, 0, WinSock::WSAHOST_NOT_FOUND, {}},
    };
    for (const auto& c : cases) {
        const std::string name = c.node != nullptr ? c.node : "(null)";
        hints.ai_family = c.family;
        hints.ai_flags = c.flags;
        // Starts as null in each round, so a failing call that hands out a list is caught below.
        addrinfo* list = nullptr;
        EXPECT_EQ(getaddrinfo(c.node, c.service, &hints, &list), c.status) << name;
        // A failure must show the same code twice, as the return value and through
        // WSAGetLastError.
        if (c.status != 0) {
            EXPECT_EQ(WSAGetLastError(), c.status) << name;
            EXPECT_EQ(list, nullptr) << name;
            continue;
        }
        EXPECT_EQ(Addresses(list), c.addresses) << name;
        freeaddrinfo(list);
    }
    hints.ai_family = AF_UNSPEC;
    // Asked for by its alias, the entry must report the first name on its line, "both.r7test".
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo("dual", nullptr, &hints, &list), 0);
    ASSERT_NE(list->ai_canonname, nullptr);
    EXPECT_STREQ(list->ai_canonname, "both.r7test");
    freeaddrinfo(list);

    // The older call reads the same file, IPv4 addresses only.
    const hostent* host = gethostbyname("both.r7test");
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->h_name, "both.r7test");
    in_addr first;
    // Copies the four address bytes into an in_addr, since the list holds plain char pointers.
    std::memcpy(&first, host->h_addr_list[0], 4);
    EXPECT_STREQ(inet_ntoa(first), "127.0.0.1");
    // The null right after the first entry shows that ::1, which the file gives for the same name,
    // was left out.
    EXPECT_EQ(host->h_addr_list[1], nullptr);
    // This name has only an IPv6 address, so for the older call it does not exist.
    EXPECT_EQ(gethostbyname("six.r7test"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WinSock::WSAHOST_NOT_FOUND);
}

// Catches a host name made up or looked up elsewhere, a text written past
// its buffer, and the resolver calls running before start-up.
TEST(WinSockResolver, GetnameinfoNamesFromTheHostsFileOrNumerically) {
    r7test::HostsFileForTest hosts("2001:db8::9 six.r7test\n");
    {
        addrinfo* list = nullptr;
        // Has to run before the session below is created, because it expects the layer not to be
        // started yet.
        EXPECT_EQ(getaddrinfo("::1", nullptr, nullptr, &list), WinSock::WSANOTINITIALISED);
    }
    r7test::ws::WinSockSession session;
    ASSERT_TRUE(session.Ok());
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    sockaddr_in6 six;
    std::memset(&six, 0, sizeof six);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(4711);
    inet_pton(AF_INET6, "2001:db8::9", &six.sin6_addr);
    // Only the service is asked for in numeric form, so the host name must come from the file
    // while the port stays "4711".
    ASSERT_EQ(getnameinfo(reinterpret_cast<const sockaddr*>(&six), sizeof six, host, sizeof host, serv,
                          sizeof serv, NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, "six.r7test");
    EXPECT_STREQ(serv, "4711");
    // This address is not in the file. Without flags the call falls back to the numeric text; with
    // NI_NAMEREQD the same address becomes an error. The null service buffer of length 0 means no
    // service text is wanted.
    inet_pton(AF_INET6, "2001:db8::10", &six.sin6_addr);
    ASSERT_EQ(
        getnameinfo(reinterpret_cast<const sockaddr*>(&six), sizeof six, host, sizeof host, nullptr, 0, 0),
        0);
    EXPECT_STREQ(host, "2001:db8::10");
    EXPECT_EQ(getnameinfo(reinterpret_cast<const sockaddr*>(&six), sizeof six, host, sizeof host, nullptr, 0,
                          NI_NAMEREQD),
              WinSock::WSAHOST_NOT_FOUND);
    char tiny[4];
    // "2001:db8::10" takes 13 bytes with its terminator, so it cannot fit in four and must be
    // refused rather than cut short.
    EXPECT_EQ(getnameinfo(reinterpret_cast<const sockaddr*>(&six), sizeof six, tiny, sizeof tiny, nullptr, 0,
                          NI_NUMERICHOST),
              WinSock::WSAEFAULT);
    // The record is complete, but a length of 16 is too short for its AF_INET6 family, so the call
    // must go by the length it is given.
    EXPECT_EQ(getnameinfo(reinterpret_cast<const sockaddr*>(&six), 16, host, sizeof host, nullptr, 0, 0),
              WinSock::WSAEFAULT);
}

}  // namespace
