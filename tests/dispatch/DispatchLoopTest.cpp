// The dispatch loop of a running server: dispatcher results, closed and idle connections, select errors.
#include <sstream>

#include "DateTime.h"
#include "ServerTestSupport.h"

namespace r7test {
namespace {

using WinSock::Testing::Call;

class DispatchLoopTest : public ServerTest {
protected:
    // The server's listening socket and threads go before the handle check.
    void TearDown() override {
        server_.reset();
        ServerTest::TearDown();
    }
    void StartOneThread(int protocol = 1) {
        server_ = StartServer(dispatcher_, protocol, 1, port_);
        ASSERT_TRUE(server_);
    }
    ClientHandle Client() {
        ClientHandle client = ConnectClient(1, port_);
        EXPECT_TRUE(client);
        if (client) {
            EXPECT_TRUE(Echoes(*client, "hello"));
        }
        return client;
    }

    EchoDispatcher dispatcher_;
    int port_ = 0;
    ServerHandle server_;
};

TEST_F(DispatchLoopTest, FailingDispatchClosesOnlyItsConnection) {
    // Catches a dispatcher error that closes other connections, skips the
    // connections after it in the same pass, or leaves the failed one open.
    StartOneThread();
    ClientHandle a = Client();
    ClientHandle b = Client();
    ClientHandle c = Client();
    ASSERT_TRUE(a && b && c);
    LogCapture log;
    // While the thread is held in a's dispatch, b and c both get readable,
    // so that the next pass dispatches them together.
    ASSERT_TRUE(SendFrame(*a, EchoDispatcher::kHold));
    ASSERT_TRUE(WaitFor([&] { return dispatcher_.Holding(); }));
    ASSERT_TRUE(SendFrame(*b, EchoDispatcher::kAnswerThenFail));
    ASSERT_TRUE(SendFrame(*c, "after the failure"));
    dispatcher_.Release();

    char* reply = nullptr;
    unsigned int read = 0;
    for (ClientHandle* client : {&a, &b, &c}) {
        ASSERT_EQ((*client)->Read(&reply, 0, &read), 0);
        ::operator delete(reply);
    }
    EXPECT_TRUE(SeesClosed(*b));
    EXPECT_EQ(log.Count("Dispatch error, closing connection. socket = ", "Trace"), 1u);
    EXPECT_EQ(log.Count(", error = 1", "Trace"), 1u);
    EXPECT_TRUE(Echoes(*a, "a goes on"));
    EXPECT_TRUE(Echoes(*c, "c goes on"));
    const std::vector<std::string> payloads = dispatcher_.Payloads();
    ASSERT_GE(payloads.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(payloads.end() - 5, payloads.end() - 2),
              (std::vector<std::string>{EchoDispatcher::kHold, EchoDispatcher::kAnswerThenFail,
                                        "after the failure"}));
}

TEST_F(DispatchLoopTest, RecordShowsTheDispatchInProgress) {
    // Catches a loop that does not publish which connection it is serving,
    // or publishes the numbers in the wrong fields.
    StartOneThread();
    ClientHandle first = Client();
    ClientHandle second = Client();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(SendFrame(*second, EchoDispatcher::kHold));
    ASSERT_TRUE(WaitFor([&] { return dispatcher_.Holding(); }));
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    server_->GetThreadInfos(count, infos);
    ASSERT_EQ(count, 1);
    int32_t state, connections, index, socket, total;
    infos[0].GetNetThreadInfo(state, connections, index, socket, total);
    std::basic_ostringstream<char16_t> text;
    infos[0].Print(text);
    ZELNetFreeThreadInfos(infos);
    dispatcher_.Release();
    EXPECT_EQ(state, NET_THREAD_PROCESSING_INPUT);
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(total, 2);
    const std::u16string expected = u"Connections =2: Processing input.Connection Index = 1 Socket Number = ";
    EXPECT_EQ(text.str().compare(0, expected.size(), expected), 0);
    char* reply = nullptr;
    unsigned int read = 0;
    ASSERT_EQ(second->Read(&reply, 0, &read), 0);
    ::operator delete(reply);
}

TEST_F(DispatchLoopTest, AcceptAndNewConnectionRecordsNameTheSameSocket) {
    // Catches an accept record with another text than the host's log
    // filters know, or a new-connection record with its arguments swapped.
    LogCapture log;
    StartOneThread();
    ClientHandle client = Client();
    ASSERT_TRUE(client);
    const std::vector<KorLog::LogRecord> accepted =
        log.Find("New connection request acepted. socket = ", "Trace");
    const std::vector<KorLog::LogRecord> created =
        log.Find("New connection created. connection = 0x", "Trace");
    ASSERT_EQ(accepted.size(), 1u);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(accepted[0].args.size(), 1u);
    ASSERT_EQ(created[0].args.size(), 2u);
    EXPECT_EQ(created[0].args[1], accepted[0].args[0]);
    EXPECT_EQ(created[0].text, u"New connection created. connection = " + created[0].args[0] +
                                   u", socket = " + accepted[0].args[0]);
}

TEST_F(DispatchLoopTest, ConnectionClosedByItsUserIsDroppedQuietly) {
    // Catches a connection closed inside Dispatch that stays in the thread's
    // list, is closed twice, or costs the other connections an error.
    StartOneThread();
    ClientHandle quitting = Client();
    ClientHandle staying = Client();
    ASSERT_TRUE(quitting && staying);
    LogCapture log;
    ASSERT_TRUE(SendFrame(*quitting, EchoDispatcher::kCloseQuietly));
    EXPECT_TRUE(SeesClosed(*quitting));
    EXPECT_TRUE(Echoes(*staying, "still served"));
    EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server_) == 1; }));
    EXPECT_TRUE(Echoes(*staying, "and again"));
    EXPECT_EQ(log.Count("select() error", "Error"), 0u);
    EXPECT_EQ(log.Count("Dispatch error", "Trace"), 0u);
}

TEST_F(DispatchLoopTest, IdleConnectionIsClosedWhileOthersKeepTheLoopBusy) {
    // Catches an idle scan that never runs, closes a connection in use, or
    // closes the quiet one without its record.
    IdleTimeoutSetting idle(1);
    KorDataType::TestClock::Set(KorDataType::DateTime::FromUnixMicroseconds(1700000000000000));
    StartOneThread();
    ClientHandle quiet = Client();
    ASSERT_TRUE(quiet);
    // The server stamps its answer's activity after sending it: the clock
    // moves only once the thread is back in select.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<ThreadRecord> records = ThreadRecords(*server_);
        return records.size() == 1 && records[0].state == NET_THREAD_LISTENING_WITH_ACCEPT &&
               records[0].connections == 1;
    }));
    LogCapture log;
    KorDataType::TestClock::Advance(KorDataType::TimeSpan::FromMinutes(2));
    ClientHandle busy = Client();
    ASSERT_TRUE(busy);
    // Each answered request is one pass; the scan comes every 21st.
    for (int i = 0; i < 100 && log.Count("Closing idle connetion. socket = ", "Error") == 0; ++i)
        ASSERT_TRUE(Echoes(*busy, "request " + std::to_string(i)));
    EXPECT_EQ(log.Count("Closing idle connetion. socket = ", "Error"), 1u);
    EXPECT_TRUE(SeesClosed(*quiet));
    EXPECT_TRUE(Echoes(*busy, "the busy one stays"));
}

struct SelectFailure {
    int error;
    bool closes;
    const char* record;
    const char* level;
};

void PrintTo(const SelectFailure& f, std::ostream* os) { *os << "select error " << f.error; }

class SelectFailureTest : public DispatchLoopTest, public ::testing::WithParamInterface<SelectFailure> {};

TEST_P(SelectFailureTest, ConnectionsFollowTheErrorCode) {
    // Catches a transient select error that closes connections, or another
    // error that leaves connections the failed select could not watch.
    const SelectFailure& f = GetParam();
    StartOneThread();
    ClientHandle client = Client();
    ASSERT_TRUE(client);
    LogCapture log;
    // The next select fails, before or after the one that sees this request.
    WinSock::Testing::InjectFailure(Call::Select, f.error);
    ASSERT_TRUE(SendFrame(*client, "around the failure"));
    ASSERT_TRUE(WaitFor([&] { return log.Count(f.record, f.level) == 1; })) << f.record;
    char* reply = nullptr;
    unsigned int read = 0;
    if (f.closes) {
        // The request may have been answered before the failure.
        int status = client->Read(&reply, 0, &read);
        if (status == 0) {
            ::operator delete(reply);
            status = client->Read(&reply, 0, &read);
        }
        EXPECT_NE(status, 0) << "the connection should have been closed";
        EXPECT_EQ(log.Count("select error, closing connection. socket = ", "Trace"), 1u);
        // The thread goes on serving new connections.
        ClientHandle next = ConnectClient(1, port_);
        ASSERT_TRUE(next);
        EXPECT_TRUE(Echoes(*next, "a new connection"));
    } else {
        ASSERT_EQ(client->Read(&reply, 0, &read), 0);
        ::operator delete(reply);
        EXPECT_TRUE(Echoes(*client, "after the failure"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SelectFailureTest,
    ::testing::Values(SelectFailure{WinSock::WSAEWOULDBLOCK, false,
                                    "socket select() error, error code = 10035 - continue", "Trace"},
                      SelectFailure{WinSock::WSATRY_AGAIN, false,
                                    "socket select() error, error code = 11002 - continue", "Trace"},
                      SelectFailure{WinSock::WSAEINVAL, true,
                                    "socket select() error, error code = 10022 - close all error socket",
                                    "Error"}),
    [](const ::testing::TestParamInfo<SelectFailure>& case_info) {
        return "Error" + std::to_string(case_info.param.error);
    });

TEST_F(DispatchLoopTest, DatagramConnectionOutlivesDispatcherErrors) {
    // Catches a datagram server that makes a connection per datagram or
    // drops its one connection when the dispatcher reports an error.
    LogCapture log;
    StartOneThread(4);
    ClientHandle client = ConnectClient(4, port_);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, EchoDispatcher::kAnswerThenFail));
    EXPECT_TRUE(Echoes(*client, "second datagram"));
    EXPECT_TRUE(Echoes(*client, "third datagram"));
    EXPECT_EQ(log.Count("New connection created. connection handle = ", "Trace"), 1u);
    EXPECT_EQ(log.Count("New udp request acepted. socket = ", "Trace"), 3u);
}

}  // namespace
}  // namespace r7test
