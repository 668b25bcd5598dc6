// Failures of the data path: their result codes and which of them close the connection.
#include <thread>
#include <vector>

#include "TransportFixture.h"
#include "WinSockTesting.h"
#include "ZELNetStream.h"

namespace {

// A reset instead of an orderly close: linger on with a zero time-out.
void ResetPeer(r7test::SocketPair& pair) {
    struct {
        uint16_t l_onoff;
        uint16_t l_linger;
    } linger = {1, 0};
    setsockopt(pair.peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&linger), sizeof linger);
    pair.ClosePeer();
}

using WinSock::Testing::Call;

// Clears what a case armed but did not use, also when an assertion leaves early.
struct InjectedFailures {
    ~InjectedFailures() { WinSock::Testing::ClearInjectedFailures(); }
};

KorDataType::BinaryCollectionPtr TwoBlocks() {
    KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
    collection->Add(KorDataType::CreateBinary("ab", 2, nullptr));
    collection->Add(KorDataType::CreateBinary("c", 1, nullptr));
    return collection;
}

}  // namespace

// Operations on a connection that is not open must fail at once and touch
// nothing: no out-parameter, no time stamp.
TEST_F(TransportTest, EveryOperationOnAnUnopenedConnectionReportsClosed) {
    ConnectionPtr connection(new ZELNetConnection());
    KorDataType::TestClock::Set(KorDataType::DateTime(45000.0));
    char* buffer = reinterpret_cast<char*>(this);
    unsigned int count = 42;
    EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, connection->Write("x", 1, &count));
    EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, connection->WriteNoHeader("x", 1, &count));
    EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, connection->Read(&buffer, 0, &count));
    EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, connection->ReadNoHeader(&buffer, &count));
    KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
    KorDataType::BinaryPtr binary;
    unsigned int kind = 9;
    EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, connection->Write(collection.get()));
    EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, connection->Read(binary, collection, kind));
    EXPECT_EQ(42u, count);
    EXPECT_EQ(reinterpret_cast<char*>(this), buffer);
    EXPECT_EQ(9u, kind);
    EXPECT_EQ(INVALID_SOCKET, connection->getNetHandle());
    KorDataType::TestClock::Clear();
}

// The stream must report a peer that goes away in the middle of a frame as a
// closed connection, whether it closes or resets; the TCP Read maps that to a
// read failure and closes, and the next Read sees the closed connection.
TEST_F(TransportTest, PeerThatClosesOrResetsMidFrame) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        {
            r7test::SocketPair pair;
            ConnectionPtr connection = TcpConnection(pair);
            ASSERT_TRUE(r7test::SendAll(pair.peer, r7test::LittleEndian32(100) + "partial"));
            if (reset)
                ResetPeer(pair);
            else
                pair.ClosePeer();
            ZELNetStream stream(connection.get());
            char* buffer = nullptr;
            unsigned int length = 0;
            EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, stream.readBinary(&buffer, &length));
            EXPECT_EQ(nullptr, buffer);
        }
        {
            r7test::SocketPair pair;
            ConnectionPtr connection = TcpConnection(pair);
            ASSERT_TRUE(r7test::SendAll(pair.peer, r7test::LittleEndian32(100) + "partial"));
            if (reset)
                ResetPeer(pair);
            else
                pair.ClosePeer();
            std::string read;
            EXPECT_EQ(E_ZEL_READ_FAILED, ReadFrame(*connection, &read));
            EXPECT_FALSE(connection->IsConnected());
            EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, ReadFrame(*connection, &read));
        }
    }
}

// Only TCP connections are closed after a failed transfer; IPX and NetBIOS
// (shown here on a TCP socket pair) and UDP are left to their callers.
TEST_F(TransportTest, FailedReadClosesOnlyTcp) {
    struct Case {
        short protocol;
        bool closes;
    };
    for (const Case& c : std::vector<Case>{{ZEL_PROTOCOL_TCP, true},
                                           {ZEL_PROTOCOL_IPX_SPX, false},
                                           {ZEL_PROTOCOL_NETBIOS, false},
                                           {7, false}}) {
        SCOPED_TRACE(c.protocol);
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair, c.protocol);
        ASSERT_TRUE(r7test::SendAll(pair.peer, r7test::LittleEndian32(3)));
        std::string read;
        EXPECT_EQ(E_ZEL_READ_FAILED, ReadFrame(*connection, &read));
        EXPECT_EQ(!c.closes, connection->IsConnected());
    }
}

// A receive time-out is reported as such by Read and ReadNoHeader maps it to
// a read failure; only TCP is closed by it.
TEST_F(TransportTest, ReceiveTimeOutMapping) {
    struct Case {
        const char* name;
        short protocol;
        bool raw_datagram;
        int expected;
        bool stays_open;
    };
    const std::vector<Case> cases = {
        {"TCP Read", ZEL_PROTOCOL_TCP, false, E_ZEL_TIMEOUT, false},
        {"IPX Read", ZEL_PROTOCOL_IPX_SPX, false, E_ZEL_TIMEOUT, true},
        {"NetBIOS Read", ZEL_PROTOCOL_NETBIOS, false, E_ZEL_TIMEOUT, true},
        {"UDP Read", ZEL_PROTOCOL_UDP, false, E_ZEL_TIMEOUT, true},
        {"UDP ReadNoHeader", ZEL_PROTOCOL_UDP, true, E_ZEL_READ_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::SocketPair pair;
        ConnectionPtr connection =
            c.protocol == ZEL_PROTOCOL_UDP ? UdpConnection(pair) : TcpConnection(pair, c.protocol);
        ASSERT_EQ(0, connection->SetTimeOut(100));
        char* buffer = nullptr;
        unsigned int read = 7;
        const int result =
            c.raw_datagram ? connection->ReadNoHeader(&buffer, &read) : connection->Read(&buffer, 0, &read);
        EXPECT_EQ(c.expected, result);
        EXPECT_EQ(0u, read);
        EXPECT_EQ(nullptr, buffer);
        EXPECT_EQ(c.stays_open, connection->IsConnected());
    }
}

// A send time-out is a time-out for Write but a plain write failure for
// WriteNoHeader; Write on TCP closes, WriteNoHeader never does.
TEST_F(TransportTest, SendTimeOutMapping) {
    for (bool raw_datagram : {false, true}) {
        SCOPED_TRACE(raw_datagram ? "WriteNoHeader" : "Write");
        r7test::SocketPair pair;
        ConnectionPtr connection = TcpConnection(pair);
        ASSERT_EQ(0, connection->SetTimeOut(-100));
        // The peer reads nothing, so the socket buffers fill and a send blocks.
        const std::string block(8192, 'f');
        int result = 0;
        for (int i = 0; i < 20000 && result == 0; ++i) {
            unsigned int written = 0;
            result = raw_datagram ? connection->WriteNoHeader(block.data(), 8192, &written)
                                  : connection->Write(block.data(), 8192, &written);
            if (result != 0) {
                EXPECT_EQ(0u, written);
            }
        }
        EXPECT_EQ(raw_datagram ? E_ZEL_WRITE_FAILED : E_ZEL_TIMEOUT, result);
        EXPECT_EQ(raw_datagram, connection->IsConnected());
    }
}

// A write to a peer that has gone must fail (not raise a signal) and close TCP.
TEST_F(TransportTest, WriteToAVanishedPeerFailsAndCloses) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    ResetPeer(pair);
    const std::string frame = r7test::Frame(std::string(1000, 'w'));
    int result = 0;
    for (int i = 0; i < 100 && result == 0; ++i) {
        unsigned int written = 0;
        result = connection->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written);
        if (result == 0) std::this_thread::yield();
    }
    EXPECT_EQ(E_ZEL_WRITE_FAILED, result);
    EXPECT_FALSE(connection->IsConnected());
}

// Send errors are logged with the socket error number; a receive that fails
// because the connection was closed meanwhile is not logged.
TEST_F(TransportTest, StreamErrorRecords) {
    r7test::LogCapture capture(false);
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    ResetPeer(pair);
    const std::string frame = r7test::Frame(std::string(1000, 'w'));
    for (int i = 0; i < 100 && connection->IsConnected(); ++i) {
        unsigned int written = 0;
        connection->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written);
    }
    const auto records =
        capture.Find("ZELNetStream::net_write(), socket send() error - error code = ", "Error");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("L\"ZELNetStream::net_write(), socket send() error - error code = %1\"",
              records.front().source);

    // recv on the now closed socket fails, but the connection says it is
    // closed, so nothing is logged.
    capture.Clear();
    ZELNetStream stream(connection.get());
    char byte = 0;
    unsigned int received = 0;
    EXPECT_EQ(E_ZEL_RECEIVE_FAILED, stream.net_read(&byte, 1, &received));
    EXPECT_EQ(0u, capture.Count("net_read"));
}

// Each operation maps a socket failure to its own code: a time-out is kept
// by the stream-protocol Write and Read (raw and collection) but becomes a
// plain failure over UDP and in the raw datagram calls; only TCP is closed.
// A mapping mixed up between the paths would hand the host the wrong code
// or close a connection that its caller means to keep.
TEST_F(TransportTest, SocketFailuresMapToEachOperationsCode) {
    enum class Op { Write, WriteNoHeader, ReadNoHeader, Read, WriteCollection, ReadCollection };
    struct Case {
        const char* name;
        short protocol;
        Op op;
        Call call;
        int wsa_error;
        int skip;  // calls of that kind that succeed first
        int expected;
        bool stays_open;
    };
    const std::vector<Case> cases = {
        {"raw Write, connection aborted", ZEL_PROTOCOL_TCP, Op::Write, Call::Send, WinSock::WSAECONNABORTED,
         0, E_ZEL_WRITE_FAILED, false},
        {"raw Write, time-out", ZEL_PROTOCOL_TCP, Op::Write, Call::Send, WinSock::WSAETIMEDOUT, 0,
         E_ZEL_TIMEOUT, false},
        {"raw Read, network down", ZEL_PROTOCOL_TCP, Op::Read, Call::Recv, WinSock::WSAENETDOWN, 0,
         E_ZEL_READ_FAILED, false},
        {"raw Read on IPX, reset", ZEL_PROTOCOL_IPX_SPX, Op::Read, Call::Recv, WinSock::WSAECONNRESET, 0,
         E_ZEL_READ_FAILED, true},
        {"WriteNoHeader, time-out", ZEL_PROTOCOL_UDP, Op::WriteNoHeader, Call::SendTo, WinSock::WSAETIMEDOUT,
         0, E_ZEL_WRITE_FAILED, true},
        {"ReadNoHeader, reset", ZEL_PROTOCOL_UDP, Op::ReadNoHeader, Call::RecvFrom, WinSock::WSAECONNRESET, 0,
         E_ZEL_READ_FAILED, true},
        {"collection Write, time-out on a payload", ZEL_PROTOCOL_TCP, Op::WriteCollection, Call::Send,
         WinSock::WSAETIMEDOUT, 2, E_ZEL_TIMEOUT, false},
        {"collection Write, aborted on the header", ZEL_PROTOCOL_TCP, Op::WriteCollection, Call::Send,
         WinSock::WSAECONNABORTED, 0, E_ZEL_WRITE_FAILED, false},
        {"collection Write on NetBIOS, aborted", ZEL_PROTOCOL_NETBIOS, Op::WriteCollection, Call::Send,
         WinSock::WSAECONNABORTED, 1, E_ZEL_WRITE_FAILED, true},
        {"collection Write over UDP, time-out", ZEL_PROTOCOL_UDP, Op::WriteCollection, Call::Send,
         WinSock::WSAETIMEDOUT, 0, E_ZEL_WRITE_FAILED, true},
        {"collection Read, time-out on the header", ZEL_PROTOCOL_TCP, Op::ReadCollection, Call::Recv,
         WinSock::WSAETIMEDOUT, 0, E_ZEL_TIMEOUT, false},
        {"collection Read, network down", ZEL_PROTOCOL_TCP, Op::ReadCollection, Call::Recv,
         WinSock::WSAENETDOWN, 0, E_ZEL_READ_FAILED, false},
        {"collection Read over UDP, time-out", ZEL_PROTOCOL_UDP, Op::ReadCollection, Call::Recv,
         WinSock::WSAETIMEDOUT, 0, E_ZEL_READ_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r7test::SocketPair pair;
        ConnectionPtr connection =
            c.protocol == ZEL_PROTOCOL_UDP ? UdpConnection(pair) : TcpConnection(pair, c.protocol);
        KorDataType::BinaryCollectionPtr collection = TwoBlocks();
        KorDataType::BinaryPtr binary;
        unsigned int kind = 0;
        const std::string frame = r7test::Frame("abc");
        char* buffer = nullptr;
        unsigned int count = 0;
        InjectedFailures injected;
        WinSock::Testing::InjectFailure(c.call, c.wsa_error, c.skip);
        int result = 0;
        switch (c.op) {
            case Op::Write:
                result = connection->Write(frame.data(), 7, &count);
                break;
            case Op::WriteNoHeader:
                result = connection->WriteNoHeader("abc", 3, &count);
                break;
            case Op::ReadNoHeader:
                result = connection->ReadNoHeader(&buffer, &count);
                break;
            case Op::Read:
                result = connection->Read(&buffer, 0, &count);
                break;
            case Op::WriteCollection:
                result = connection->Write(collection.get());
                break;
            case Op::ReadCollection:
                result = connection->Read(binary, collection, kind);
                break;
        }
        EXPECT_EQ(c.expected, result) << ZELNetStatusText(result);
        EXPECT_EQ(0u, count);
        EXPECT_EQ(nullptr, buffer);
        EXPECT_EQ(c.stays_open, connection->IsConnected());
    }
}

// The raw datagram send hands back the socket's own error number, and an
// unexpected receive error on an open connection is logged with its number.
TEST_F(TransportTest, StreamReportsRawSendErrorsAndLogsReceiveErrors) {
    r7test::LogCapture capture(false);
    r7test::SocketPair pair;
    ConnectionPtr connection = UdpConnection(pair);
    ZELNetStream stream(connection.get());
    InjectedFailures injected;
    WinSock::Testing::InjectFailure(Call::SendTo, WinSock::WSAECONNRESET);
    EXPECT_EQ(WinSock::WSAECONNRESET, stream.writeBlockNoHeader("abc", 3));
    EXPECT_EQ(1u,
              capture.Count("ZELNetStream::net_write(), socket send() error - error code = 10054", "Error"));

    WinSock::Testing::InjectFailure(Call::Recv, WinSock::WSAENETDOWN);
    char byte = 0;
    unsigned int received = 0;
    EXPECT_EQ(E_ZEL_RECEIVE_FAILED, stream.net_read(&byte, 1, &received));
    EXPECT_EQ(0u, received);
    const auto records =
        capture.Find("ZELNetStream::net_read(), socket recv() error, error code = 10050", "Error");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("L\"ZELNetStream::net_read(), socket recv() error, error code = %1\"", records[0].source);
}

// Null out-pointers and null messages are refused with E_POINTER before any
// transfer, so the stream stays in step and the connection open; a null
// byte count on a write only goes unreported. A crash or a half-sent
// message here would take the host down or desynchronise the peer.
TEST_F(TransportTest, NullArgumentsAreRefusedBeforeAnyTransfer) {
    r7test::SocketPair pair;
    ConnectionPtr connection = TcpConnection(pair);
    char* buffer = nullptr;
    unsigned int count = 0;
    KorDataType::BinaryPtr binary(KorDataType::CreateBinary("b", 1, nullptr));
    KorDataType::BinaryCollectionPtr collection = TwoBlocks();
    EXPECT_EQ(E_POINTER, connection->Read(nullptr, 0, &count));
    EXPECT_EQ(E_POINTER, connection->Read(&buffer, 0, nullptr));
    EXPECT_EQ(E_POINTER, connection->ReadNoHeader(nullptr, &count));
    EXPECT_EQ(E_POINTER, connection->ReadNoHeader(&buffer, nullptr));
    EXPECT_EQ(E_POINTER, connection->Write(nullptr, collection.get()));
    EXPECT_EQ(E_POINTER, connection->Write(binary.get(), nullptr));
    EXPECT_EQ(E_POINTER, connection->Write(static_cast<KorDataType::BinaryCollection*>(nullptr)));
    EXPECT_TRUE(connection->IsConnected());

    const std::string frame = r7test::Frame("abc");
    EXPECT_EQ(0, connection->Write(frame.data(), static_cast<unsigned int>(frame.size()), nullptr));
    EXPECT_EQ(frame, r7test::ReceiveExactly(pair.peer, frame.size())) << "nothing went out before the frame";
    ASSERT_TRUE(r7test::SendAll(pair.peer, frame));
    std::string read;
    ASSERT_EQ(0, ReadFrame(*connection, &read));
    EXPECT_EQ(frame, read) << "nothing was read before the frame";
}
