// The connection object: options, time-outs, the address text, closing, idleness, reference counting.
#include <climits>
#include <vector>

#include "RegistryFile.h"
#include "TransportFixture.h"
#include "WinSockTesting.h"

namespace {

int IntOption(SOCKET s, int level, int option) {
    int value = -12345;
    int length = sizeof value;
    if (getsockopt(s, level, option, reinterpret_cast<char*>(&value), &length) != 0) return -12345;
    return value;
}

sockaddr_in Address(const char* dotted, u_short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(dotted);
    return address;
}

std::string Utf8(const std::u16string& text) { return KorBase::WideCharToMultiByte(text, false); }

// Counts destruction and the last-release hook of one connection.
class CountedConnection : public ZELNetConnection {
public:
    CountedConnection(int* destroyed, int* last_release)
        : destroyed_(destroyed), last_release_(last_release) {}
    ~CountedConnection() override { ++*destroyed_; }

protected:
    void OnLastRelease() override { ++*last_release_; }

private:
    int* destroyed_;
    int* last_release_;
};

}  // namespace

// Each protocol gets its own option (no delay for TCP, address reuse for
// IPX) and all get the 4096-byte buffers; a swapped case would slow TCP or
// break IPX endpoints.
TEST_F(TransportTest, SocketOptionsByProtocol) {
    struct Case {
        short protocol;
        bool nodelay;
        bool reuse;
    };
    for (const Case& c : std::vector<Case>{{ZEL_PROTOCOL_TCP, true, false},
                                           {ZEL_PROTOCOL_IPX_SPX, false, true},
                                           {ZEL_PROTOCOL_NETBIOS, false, false},
                                           {ZEL_PROTOCOL_UDP, false, false},
                                           {ZEL_PROTOCOL_UDP_ALIAS, false, false}}) {
        SCOPED_TRACE(c.protocol);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair, c.protocol);
        const SOCKET s = connection->getNetHandle();
        EXPECT_EQ(c.nodelay, IntOption(s, IPPROTO_TCP, TCP_NODELAY) != 0);
        EXPECT_EQ(c.reuse, IntOption(s, SOL_SOCKET, SO_REUSEADDR) != 0);
        // The system may round a buffer size up (Linux doubles it).
        EXPECT_GE(IntOption(s, SOL_SOCKET, SO_RCVBUF), 4096);
        EXPECT_GE(IntOption(s, SOL_SOCKET, SO_SNDBUF), 4096);
    }
}

// Option failures are survivable: each gets its own Warning record, and the
// sequence goes on after one fails.
TEST_F(TransportTest, RefusedOptionsGiveWarningsAndSetUpGoesOn) {
    r7test::LogCapture capture(false);
    r7test::SocketPair pair;
    ASSERT_TRUE(r7test::MakeTcpPair(pair));
    const SOCKET closed = pair.library;
    closesocket(closed);
    pair.ForgetLibrary();
    {
        ConnectionPtr connection(new ZELNetConnection());
        connection->Init(closed, reinterpret_cast<const sockaddr*>(&pair.library_peer), ZEL_PROTOCOL_TCP);
        for (const char* text : {"ZELNetConnection::set_options(TCP_NODELAY) failed",
                                 "ZELNetConnection::set_options(SO_RCVBUF) failed",
                                 "ZELNetConnection::set_options(SO_SNDBUF) failed"})
            EXPECT_EQ(1u, capture.Count(text, "Warning")) << text;
        EXPECT_TRUE(connection->IsConnected()) << "Init does not validate its socket";
        EXPECT_EQ(E_FAIL, connection->SetTimeOut(250));
        EXPECT_EQ(1u, capture.Count("ZELNetConnection::SetTimeOut failed", "Warning"));
        EXPECT_EQ(250, connection->getReceiveTimeOut()) << "the stored value is not rolled back";
    }
    r7test::SocketPair ipx;
    ASSERT_TRUE(r7test::MakeTcpPair(ipx));
    closesocket(ipx.library);
    ConnectionPtr connection(new ZELNetConnection());
    capture.Clear();
    connection->Init(ipx.library, reinterpret_cast<const sockaddr*>(&ipx.library_peer), ZEL_PROTOCOL_IPX_SPX);
    ipx.ForgetLibrary();
    EXPECT_EQ(1u, capture.Count("ZELNetConnection::set_options(SO_REUSEADDR) failed", "Warning"));
}

// The sign of the time-out picks the direction; a mix-up would put a send
// time-out on receives. Zero changes nothing.
TEST_F(TransportTest, SetTimeOutBySign) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    const SOCKET s = connection->getNetHandle();
    EXPECT_EQ(0, connection->SetTimeOut(0));
    EXPECT_EQ(0, connection->getReceiveTimeOut());
    EXPECT_EQ(0, connection->getSendTimeOut());

    EXPECT_EQ(0, connection->SetTimeOut(750));
    EXPECT_EQ(750, connection->getReceiveTimeOut());
    EXPECT_EQ(0, connection->getSendTimeOut());
    // The system keeps time-outs in clock ticks, so the value read back may be rounded.
    EXPECT_NEAR(750, IntOption(s, SOL_SOCKET, SO_RCVTIMEO), 20);

    EXPECT_EQ(0, connection->SetTimeOut(-500));
    EXPECT_EQ(500, connection->getSendTimeOut());
    EXPECT_EQ(750, connection->getReceiveTimeOut());
    EXPECT_NEAR(500, IntOption(s, SOL_SOCKET, SO_SNDTIMEO), 20);

    EXPECT_EQ(0, connection->SetTimeOut(0));
    EXPECT_EQ(750, connection->getReceiveTimeOut());
    EXPECT_EQ(500, connection->getSendTimeOut());

    // The most negative value has no positive counterpart and must not overflow.
    EXPECT_EQ(0, connection->SetTimeOut(INT_MIN));
    EXPECT_EQ(INT_MAX, connection->getSendTimeOut());
}

// A host may set its time-outs on every dispatch: the same values again
// must cost no system call, while a changed one still reaches the socket.
TEST_F(TransportTest, SetTimeOutAgainCostsNoSystemCall) {
    using WinSock::Testing::Call;
    using WinSock::Testing::CallCount;
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    const SOCKET s = connection->getNetHandle();
    ASSERT_EQ(0, connection->SetTimeOut(750));
    ASSERT_EQ(0, connection->SetTimeOut(-500));

    const long before = CallCount(Call::SetSockOpt);
    EXPECT_EQ(0, connection->SetTimeOut(750));
    EXPECT_EQ(0, connection->SetTimeOut(-500));
    EXPECT_EQ(before, CallCount(Call::SetSockOpt));

    EXPECT_EQ(0, connection->SetTimeOut(900));
    EXPECT_EQ(before + 1, CallCount(Call::SetSockOpt));
    EXPECT_NEAR(900, IntOption(s, SOL_SOCKET, SO_RCVTIMEO), 20);
    EXPECT_NEAR(500, IntOption(s, SOL_SOCKET, SO_SNDTIMEO), 20);
}

// The address text right-aligns the address in 12 characters, never cuts
// it, and names the socket (not the port) after the hyphen; the port comes
// back as stored, in network order.
TEST_F(TransportTest, RemoteAddressText) {
    struct Case {
        const char* address;
        const char* padding;
    };
    for (const Case& c :
         std::vector<Case>{{"10.1.2.3", "    "}, {"192.168.100.200", ""}, {"1.2.3.4", "     "}}) {
        SCOPED_TRACE(c.address);
        r7test::SocketPair pair;
        ASSERT_TRUE(r7test::MakeTcpPair(pair));
        const sockaddr_in address = Address(c.address, 0x1234);
        ConnectionPtr connection(new ZELNetConnection(
            pair.library, reinterpret_cast<const sockaddr*>(&address), ZEL_PROTOCOL_TCP));
        pair.ForgetLibrary();
        const std::string expected = std::string(c.padding) + c.address + "-" +
                                     std::to_string(static_cast<int>(connection->getNetHandle()));
        int port = -1;
        EXPECT_EQ(expected, Utf8(connection->getRemoteAddr(&port)));
        EXPECT_EQ(static_cast<int>(htons(0x1234)), port);
        EXPECT_EQ(expected, Utf8(connection->getRemoteAddr(nullptr)));
    }
}

// An IPv6 peer is bracketed in the same right-aligned field and never cut
// (the text is longer than the old 32-byte buffer allowed); an IPv4 peer
// of a dual-stack socket (a mapped record) reads as plain IPv4.
TEST_F(TransportTest, RemoteAddressTextOfIpv6Peers) {
    struct Case {
        const char* address;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"::1", "       [::1]"},
             {"2001:db8::7", "[2001:db8::7]"},
             {"2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff", "[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]"},
             {"::ffff:10.1.2.3", "    10.1.2.3"},
         }) {
        SCOPED_TRACE(c.address);
        r7test::SocketPair pair;
        ASSERT_TRUE(r7test::MakeTcpPair(pair));
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(0x1234);
        ASSERT_EQ(1, inet_pton(AF_INET6, c.address, &address.sin6_addr));
        ConnectionPtr connection(new ZELNetConnection(
            pair.library, reinterpret_cast<const sockaddr*>(&address), ZEL_PROTOCOL_TCP));
        pair.ForgetLibrary();
        int port = -1;
        EXPECT_EQ(
            std::string(c.expected) + "-" + std::to_string(static_cast<int>(connection->getNetHandle())),
            Utf8(connection->getRemoteAddr(&port)));
        EXPECT_EQ(static_cast<int>(htons(0x1234)), port);
    }
}

// The server's UDP connection starts with a zero address and afterwards
// names the last sender.
TEST_F(TransportTest, UdpRemoteAddressFollowsTheLastSender) {
    r7test::SocketPair pair;
    ASSERT_TRUE(r7test::MakeUdpPair(pair, false));
    const sockaddr_in zero{};
    ConnectionPtr connection(
        new ZELNetConnection(pair.library, reinterpret_cast<const sockaddr*>(&zero), ZEL_PROTOCOL_UDP));
    pair.ForgetLibrary();
    const std::string socket_number = std::to_string(static_cast<int>(connection->getNetHandle()));
    EXPECT_EQ("     0.0.0.0-" + socket_number, Utf8(connection->getRemoteAddr(nullptr)));
    ASSERT_TRUE(r7test::SendAll(pair.peer, "hello"));
    char* buffer = nullptr;
    unsigned int read = 0;
    ASSERT_EQ(0, connection->ReadNoHeader(&buffer, &read));
    ::operator delete(buffer);
    int port = 0;
    EXPECT_EQ("   127.0.0.1-" + socket_number, Utf8(connection->getRemoteAddr(&port)));
    EXPECT_EQ(static_cast<int>(pair.library_peer.sin_port), port);
}

// Closing twice must close the socket once and log once; the number stays
// readable for the dispatch loop; destroying an open connection closes it.
TEST_F(TransportTest, CloseOnceKeepsTheSocketNumber) {
    r7test::LogCapture capture(true);
    const long sockets_before = WinSock::Testing::OpenSocketCount();
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    const SOCKET number = connection->getNetHandle();
    connection->Close();
    connection->Close();
    EXPECT_EQ(1u, capture.Count("ZELNetConnection::Close(): this=", "Trace"));
    EXPECT_EQ(number, connection->getNetHandle());
    EXPECT_FALSE(connection->IsConnected());
    pair.ClosePeer();
    EXPECT_EQ(sockets_before, WinSock::Testing::OpenSocketCount());

    capture.Clear();
    r7test::SocketPair second;
    ConnectionPtr open = TcpConnection(second);
    second.ClosePeer();
    open.reset();
    EXPECT_EQ(1u, capture.Count("ZELNetConnection::Close(): this=", "Trace")) << "the destructor closes";
    EXPECT_EQ(sockets_before, WinSock::Testing::OpenSocketCount());

    capture.Clear();
    ConnectionPtr unconnected(new ZELNetConnection());
    unconnected->Close();
    unconnected.reset();
    EXPECT_EQ(0u, capture.Count("ZELNetConnection::Close()"));
}

// The count lives in one shared base: references taken and given back
// through the channel interface alone decide when the object goes.
TEST_F(TransportTest, ReferenceCountThroughTheChannelPart) {
    int destroyed = 0;
    int last_release = 0;
    ZELChannel* channel = new CountedConnection(&destroyed, &last_release);
    {
        KorBase::StrongPtr<ZELChannel> first(channel);
        KorBase::StrongPtr<ZELChannel> second = first;
        KorBase::StrongPtr<KorBase::ReferenceCounted> base(channel);
        EXPECT_EQ(4, channel->AddRef());
        channel->Release();
        first.reset();
        second.reset();
        EXPECT_EQ(0, destroyed);
        EXPECT_EQ(0, last_release);
    }
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(1, last_release);
}

// Idleness is counted in whole minutes from the last activity; 0 minutes
// means never; a clock set back must not make a busy connection idle.
TEST_F(TransportTest, IdleByWholeMinutesWithTheTestClock) {
    r7test::RegistryFile registry(std::string(r7test::kServerKeyLine) + "\"IdleTimeout\"=dword:00000005\n");
    const KorDataType::DateTime start(46000.5);
    KorDataType::TestClock::Set(start);
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    const auto at = [&](int64_t seconds) { return start + KorDataType::TimeSpan(seconds * 1000000); };
    EXPECT_FALSE(connection->isIdle(at(0)));
    EXPECT_FALSE(connection->isIdle(at(4 * 60 + 59)));
    EXPECT_TRUE(connection->isIdle(at(5 * 60)));
    EXPECT_TRUE(connection->isIdle(at(90 * 60)));

    EXPECT_FALSE(connection->isIdle(at(-60))) << "a clock set back is not idleness";
    // Counting restarts from the time the clock stepped back to.
    EXPECT_FALSE(connection->isIdle(at(-60 + 4 * 60)));
    EXPECT_TRUE(connection->isIdle(at(-60 + 5 * 60)));

    // Activity moves the start of the count.
    KorDataType::TestClock::Set(at(10 * 60));
    const std::string frame = r7test::Frame("x");
    unsigned int written = 0;
    ASSERT_EQ(0, connection->Write(frame.data(), 5, &written));
    EXPECT_FALSE(connection->isIdle(at(14 * 60)));
    EXPECT_TRUE(connection->isIdle(at(15 * 60)));
    KorDataType::TestClock::Clear();
}

// Without the value (or with 0) a connection is never idle, however long it
// has been quiet; the value is read again for every new socket.
TEST_F(TransportTest, IdleTimeoutComesFromTheRegistry) {
    struct Case {
        const char* name;
        std::string body;
        bool idle_after_an_hour;
    };
    const std::vector<Case> cases = {
        {"no key", "", false},
        {"no value", std::string(r7test::kServerKeyLine) + "\"Other\"=dword:00000001\n", false},
        {"zero", std::string(r7test::kServerKeyLine) + "\"IdleTimeout\"=dword:00000000\n", false},
        {"wrong type", std::string(r7test::kServerKeyLine) + "\"IdleTimeout\"=\"5\"\n", false},
        {"sixty minutes", std::string(r7test::kServerKeyLine) + "\"IdleTimeout\"=dword:0000003c\n", true},
    };
    const KorDataType::DateTime start(46000.0);
    KorDataType::TestClock::Set(start);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::RegistryFile registry(c.body);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        EXPECT_EQ(c.idle_after_an_hour, connection->isIdle(start + KorDataType::TimeSpan::FromMinutes(60)));
        EXPECT_FALSE(connection->isIdle(start + KorDataType::TimeSpan::FromMinutes(59)));
    }
    KorDataType::TestClock::Clear();
}

// The collection limit is read with the idle time-out; a missing key or
// value, or 0, must leave the default that bounds memory, not lift the limit.
TEST_F(TransportTest, CollectionLimitComesFromTheRegistry) {
    struct Case {
        const char* name;
        std::string body;
        unsigned int limit;
    };
    const unsigned int kDefault = 256u << 20;
    const std::vector<Case> cases = {
        {"no key", "", kDefault},
        {"zero", std::string(r7test::kServerKeyLine) + "\"MaxCollectionSize\"=dword:00000000\n", kDefault},
        {"one mebibyte", std::string(r7test::kServerKeyLine) + "\"MaxCollectionSize\"=dword:00100000\n",
         1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::RegistryFile registry(c.body);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        EXPECT_EQ(c.limit, connection->getCollectionLimit());
    }
}
