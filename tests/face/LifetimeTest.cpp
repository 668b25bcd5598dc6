// Owning servers and clients: what their destruction and their moves leave behind.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "FaceFixture.h"
#include "R7NetClient.h"
#include "R7NetServer.h"
#include "TestSupport.h"
#include "ZELNetServerI.h"

using namespace r7test;

namespace {

void Echo(r7net::Connection& peer) {
    std::error_code ec;
    const std::vector<std::byte> payload = peer.ReceiveFrame(ec);
    if (!ec) (void)peer.SendFrame(payload);
}

r7net::Server StartEchoServer() {
    return r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 2, Echo);
}

bool Echoes(r7net::Client& client, const std::string& text) {
    if (client.SendFrame(text)) return false;
    std::error_code ec;
    return client.ReceiveFrame<std::string>(ec) == text && !ec;
}

// Whether a new server can take the port: only once the old listener is closed.
bool PortIsFree(std::uint16_t port) {
    std::error_code ec;
    r7net::Server::Start(r7net::Protocol::Tcp, port, 1, Echo, ec);
    return !ec;
}

// Holds a handler inside its call until the test opens it (or 30 s pass).
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        opened_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_cv_.notify_all();
    }
    bool Entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_cv_;
    bool entered_ = false;
    bool open_ = false;
};

class FaceStopTest : public FaceTest {
protected:
    void TearDown() override {
        ZELNetServerI::setStopTimingForTests(0, 0);
        FaceTest::TearDown();
    }
};

}  // namespace

// A Server whose destructor only deleted (or leaked) a running server
// would leave its port listening and its clients connected.
TEST_F(FaceTest, DestroyingARunningServerStopsItAndFreesItsPort) {
    std::uint16_t port = 0;
    r7net::Client client;
    {
        r7net::Server server = StartEchoServer();
        port = server.Port();
        client = r7net::Client::Connect("127.0.0.1", port, {r7net::Protocol::Tcp, true});
        // A server left running fails the test instead of hanging it.
        ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(20)));
        ASSERT_TRUE(Echoes(client, "before"));
        EXPECT_TRUE(server.Running());
    }
    std::error_code ec;
    client.ReceiveFrame(ec);
    EXPECT_TRUE(ec) << "the server's end of the connection is still open";
    EXPECT_TRUE(PortIsFree(port));
}

// A moved-from Server or Client that still held (and stopped, or closed)
// what it handed on would break the new owner; an empty one must refuse
// every call with a code, never crash.
TEST_F(FaceTest, MovedFromServersAndClientsAreEmptyAndTheNewOwnersWork) {
    r7net::Server first = StartEchoServer();
    const std::uint16_t port = first.Port();
    r7net::Server second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_FALSE(first.Running());
    EXPECT_EQ(0, first.Port());
    EXPECT_FALSE(first.Stop());
    EXPECT_TRUE(first.Statistics().empty());
    EXPECT_EQ(r7net::ErrorCode(E_ZEL_NOT_STARTED), first.SetThreadCount(1));
    EXPECT_EQ(r7net::ErrorCode(E_ZEL_NOT_STARTED), first.JoinMulticastGroup("239.1.2.3"));
    EXPECT_EQ(port, second.Port());

    r7net::Client client = r7net::Client::Connect("127.0.0.1", port, {r7net::Protocol::Tcp, true});
    r7net::Client moved = std::move(client);
    EXPECT_TRUE(Echoes(moved, "to the new owner"));
    const std::error_code closed = r7net::ErrorCode(E_ZEL_CONNECTION_CLOSED);
    EXPECT_FALSE(client);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(closed, client.SendFrame("x"));
    EXPECT_EQ(closed, client.SendCollection({"x"}));
    EXPECT_EQ(closed, client.SendDatagram("x"));
    EXPECT_EQ(closed, client.SetReceiveTimeout(std::chrono::seconds(1)));
    std::error_code ec;
    EXPECT_TRUE(client.ReceiveFrame(ec).empty());
    EXPECT_EQ(closed, ec);
    EXPECT_TRUE(client.ReceiveCollection(ec).empty());
    EXPECT_EQ(closed, ec);
    EXPECT_TRUE(client.ReceiveDatagram(ec).empty());
    EXPECT_EQ(closed, ec);
    client.Disconnect();
    client.Close();
}

// Assigning to a Server that runs must stop the server it held, as its
// destruction would, and keep the one assigned.
TEST_F(FaceTest, AssigningOverARunningServerStopsTheOldOne) {
    r7net::Server server = StartEchoServer();
    const std::uint16_t old_port = server.Port();
    server = StartEchoServer();
    EXPECT_TRUE(PortIsFree(old_port));
    r7net::Client client = r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true});
    EXPECT_TRUE(Echoes(client, "new server"));
}

// A stop that timed out leaves a network thread in the handler after the
// Server is gone; a face that freed the dispatcher with the Server would
// run that thread on freed memory (the sanitizers see it, and the handler's
// state would be gone before the call ended).
TEST_F(FaceStopTest, AHandlerLeftRunningByATimedOutStopOutlivesItsServer) {
    ZELNetServerI::setStopTimingForTests(100, 500);
    const auto gate = std::make_shared<Gate>();
    // A failed assertion must not leave the thread held for half a minute.
    const std::unique_ptr<Gate, void (*)(Gate*)> open_at_end(gate.get(), [](Gate* g) { g->Open(); });
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, [gate](r7net::Connection& peer) {
            std::error_code ec;
            const std::vector<std::byte> payload = peer.ReceiveFrame(ec);
            gate->Pass();
            if (!ec) (void)peer.SendFrame(payload);
        });
    r7net::Client client = r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true});
    ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(30)));
    ASSERT_FALSE(client.SendFrame("held"));
    ASSERT_TRUE(WaitFor([&] { return gate->Entered(); }));

    EXPECT_EQ(r7net::ErrorCode(E_ZEL_STOP_TIMEOUT), server.Stop());
    server = r7net::Server();
    EXPECT_EQ(2, gate.use_count()) << "the handler went with its Server";
    gate->Open();
    EXPECT_EQ("held", client.ReceiveFrame<std::string>());
    std::error_code ec;
    client.ReceiveFrame(ec);
    EXPECT_TRUE(ec) << "the left-behind connection stayed open";
    EXPECT_TRUE(WaitFor([&] { return gate.use_count() == 1; })) << "the handler was never let go";
}

// A Client that was a Connection could be copied into a view that outlives
// it; only an explicit View() may give one, and it shows the same client.
TEST_F(FaceTest, AClientGivesAViewOnlyWhenAsked) {
    static_assert(!std::is_convertible_v<r7net::Client&, r7net::Connection&>,
                  "a Client binds to a Connection& and slices");
    static_assert(!std::is_convertible_v<const r7net::Client&, r7net::Connection>,
                  "a Client copies into a Connection");
    static_assert(!std::is_copy_constructible_v<r7net::Client>, "a Client is copied");
    r7net::Server server = StartEchoServer();
    r7net::Client client = r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true});
    ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(20)));
    r7net::Connection view = client.View();
    EXPECT_EQ(client.Raw(), view.Raw());
    ASSERT_FALSE(view.SendFrame("through the view"));
    EXPECT_EQ("through the view", client.ReceiveFrame<std::string>());
}
