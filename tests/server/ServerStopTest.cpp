// Stop, restart and destruction while the host's Dispatch is slow or stuck
// in its own code, and host threads that add network threads at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ServerTestSupport.h"
#include "ZELNetServerI.h"

namespace r7test {
namespace {

using std::chrono::milliseconds;

const std::string kStuck = "stuck";  // a payload that holds its Dispatch until Unstick

// A host that reads a frame, works in its own code and then answers it: for
// `work`, or for kStuck until Unstick (never more than a minute).
class SlowHost : public ZELNetDispatcher {
public:
    explicit SlowHost(milliseconds work) : work_(work) {}

    int Dispatch(ZELChannel* iChannel) override {
        char* frame = nullptr;
        unsigned int size = 0;
        int status = iChannel->Read(&frame, 0, &size);
        if (status != 0) return status;
        ++working_;
        if (std::string(frame, size) == Frame(kStuck)) {
            std::unique_lock<std::mutex> lock(mutex_);
            unstuck_cv_.wait_for(lock, std::chrono::minutes(1), [this] { return unstuck_; });
        } else {
            std::this_thread::sleep_for(work_);
        }
        unsigned int written = 0;
        status = iChannel->Write(frame, size, &written);
        ::operator delete(frame);
        ++finished_;
        return status;
    }

    void Unstick() {
        std::lock_guard<std::mutex> lock(mutex_);
        unstuck_ = true;
        unstuck_cv_.notify_all();
    }
    int Working() const { return working_.load(); }
    int Finished() const { return finished_.load(); }

private:
    const milliseconds work_;
    std::atomic<int> working_{0};
    std::atomic<int> finished_{0};
    std::mutex mutex_;
    std::condition_variable unstuck_cv_;
    bool unstuck_ = false;
};

class ServerStopTest : public ServerTest {
protected:
    void TearDown() override {
        ZELNetServerI::setStopTimingForTests(0, 0);
        ServerTest::TearDown();
    }
};

// Runs `call` on a thread of its own; false when it has not returned in time
// (then `unblock` runs, so that the test can still end).
bool ReturnsInTime(const std::function<void()>& call, const std::function<void()>& unblock) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
        call();
        done = true;
    });
    const bool in_time = WaitFor([&] { return done.load(); }, std::chrono::seconds(30));
    if (!in_time) unblock();
    caller.join();
    return in_time;
}

// The reply to the frame sent last, read with a generous time-out.
std::string ReplyOf(ZELNetClient& client) {
    char* reply = nullptr;
    unsigned int size = 0;
    if (client.Read(&reply, 0, &size) != 0) return "(no reply)";
    std::string text(reply, size);
    ::operator delete(reply);
    return text;
}

TEST_F(ServerStopTest, StopLetsAHostBusyInItsOwnCodeAnswer) {
    // Catches a stop that shuts the connection of a thread busy in the
    // host's own code (not waiting on its peer) once the grace is over, so
    // the reply is lost and the host's Write fails.
    ZELNetServerI::setStopTimingForTests(200, 60000);
    SlowHost host(milliseconds(2500));
    int port = 0;
    ServerHandle server = StartServer(host, 1, 1, port);
    ASSERT_TRUE(server);
    ClientHandle client = ConnectClient(1, port);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->SetTimeOut(30000), 0);
    ASSERT_TRUE(SendFrame(*client, "slow work"));
    ASSERT_TRUE(WaitFor([&] { return host.Working() == 1; }));
    int stopped = -1;
    std::thread stopper([&] { stopped = server->stop(); });
    EXPECT_EQ(ReplyOf(*client), Frame("slow work"));
    stopper.join();
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(host.Finished(), 1);
    EXPECT_TRUE(SeesClosed(*client));
}

// A host that answers each frame with one reply of kReplyBytes, so large
// that its send outlasts the socket buffers on both sides many times over.
class BigReplyHost : public ZELNetDispatcher {
public:
    static constexpr unsigned int kReplyBytes = 6000000;

    BigReplyHost() : reply_(LittleEndian32(kReplyBytes) + NumberedBytes(kReplyBytes - 4)) {}
    int Dispatch(ZELChannel* iChannel) override {
        char* frame = nullptr;
        unsigned int size = 0;
        const int status = iChannel->Read(&frame, 0, &size);
        if (status != 0) return status;
        ::operator delete(frame);
        ++writing_;
        unsigned int written = 0;
        write_status_ = iChannel->Write(reply_.data(), kReplyBytes, &written);
        written_ = true;
        return write_status_;
    }
    const std::string& Reply() const { return reply_; }
    bool Writing() const { return writing_.load() > 0; }
    bool Written() const { return written_.load(); }
    int WriteStatus() const { return write_status_.load(); }

private:
    std::string reply_;
    std::atomic<int> writing_{0};
    std::atomic<bool> written_{false};
    std::atomic<int> write_status_{-1};
};

// A plain socket to the server with a small receive buffer, so that how
// fast it reads is how fast the server's send moves.
SOCKET SmallBufferClient(int port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    const int buffer = 16384;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    SetReceiveTimeout(s, 20000);
    return s;
}

// How a server sends the big reply: in the host's Write (dispatch on
// readable) or from the reply queue once Write has returned (whole messages).
struct ReplyPath {
    const char* name;
    bool on_readable;
    int status_when_cut;  // what the host's Write reports for a reply nobody reads
};
const ReplyPath kReplyPaths[] = {{"sent in Write", true, E_ZEL_WRITE_FAILED},
                                 {"sent from the queue", false, 0}};

ZELNetServerLimits LimitsFor(const ReplyPath& path) {
    ZELNetServerLimits limits;
    limits.dispatch_on_readable = path.on_readable;
    return limits;
}

TEST_F(ServerStopTest, StopLetsASlowButMovingTransferFinish) {
    // Catches a stop that takes a send which has waited on its peer for a
    // while as stuck, though the peer keeps reading: an honest slow reader
    // lost the rest of its reply (sent in the host's Write or from the
    // queue) and the host's Write failed.
    for (const ReplyPath& path : kReplyPaths) {
        SCOPED_TRACE(path.name);
        ZELNetServerI::setStopTimingForTests(200, 60000);
        BigReplyHost host;
        int port = 0;
        const ZELNetServerLimits limits = LimitsFor(path);
        ServerHandle server = StartServer(host, 1, 1, port, nullptr, nullptr, &limits);
        ASSERT_TRUE(server);
        const SOCKET reader = SmallBufferClient(port);
        ASSERT_NE(reader, INVALID_SOCKET);
        ASSERT_TRUE(SendAll(reader, Frame("send me a lot")));
        ASSERT_TRUE(WaitFor([&] { return host.Writing(); }));
        int stopped = -1;
        std::thread stopper([&] { stopped = server->stop(); });

        // About 2 MB/s: the reply takes some seconds, several times the grace
        // and longer than the pause that counts as a stalled peer, in one Write.
        std::string received;
        char piece[32768];
        while (received.size() < BigReplyHost::kReplyBytes) {
            const int n = recv(reader, piece, sizeof piece, 0);
            if (n <= 0) break;
            received.append(piece, static_cast<size_t>(n));
            std::this_thread::sleep_for(milliseconds(15));
        }
        stopper.join();
        EXPECT_EQ(received.size(), BigReplyHost::kReplyBytes);
        EXPECT_TRUE(received == host.Reply()) << "the reply arrived changed";
        EXPECT_EQ(host.WriteStatus(), 0);
        EXPECT_EQ(stopped, 0);
        closesocket(reader);
    }
}

TEST_F(ServerStopTest, StopStillCutsAPeerThatReadsNothing) {
    // Catches a stop that, letting moving transfers finish, waits without
    // limit on a send whose peer takes no byte at all (no time-out set),
    // whether the host's Write sends it or the reply queue does.
    for (const ReplyPath& path : kReplyPaths) {
        SCOPED_TRACE(path.name);
        ZELNetServerI::setStopTimingForTests(200, 60000);
        BigReplyHost host;
        int port = 0;
        const ZELNetServerLimits limits = LimitsFor(path);
        ServerHandle server = StartServer(host, 1, 1, port, nullptr, nullptr, &limits);
        ASSERT_TRUE(server);
        const SOCKET idle_reader = SmallBufferClient(port);
        ASSERT_NE(idle_reader, INVALID_SOCKET);
        ASSERT_TRUE(SendAll(idle_reader, Frame("send me a lot")));
        ASSERT_TRUE(WaitFor([&] { return host.Written() || host.Writing(); }));
        std::atomic<bool> stopped{false};
        int result = -1;
        std::thread stopper([&] {
            result = server->stop();
            stopped = true;
        });
        const bool in_time = WaitFor([&] { return stopped.load(); }, std::chrono::seconds(50));
        EXPECT_TRUE(in_time) << "stop is still waiting for the send nobody reads";
        if (!in_time) closesocket(idle_reader);  // lets the thread go, so that the test ends
        stopper.join();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(host.Written());
        EXPECT_EQ(host.WriteStatus(), path.status_when_cut);
        if (in_time) {
            // What reached the reader before the cut is the reply's start:
            // the stop sent no byte twice nor out of its place.
            const std::string received = ReceiveExactly(idle_reader, BigReplyHost::kReplyBytes);
            EXPECT_LT(received.size(), BigReplyHost::kReplyBytes);
            EXPECT_TRUE(host.Reply().compare(0, received.size(), received) == 0)
                << "the " << received.size() << " bytes before the end are not the reply's start";
            closesocket(idle_reader);
        }
    }
}

TEST_F(ServerStopTest, RestartAndDestructionDoNotWaitForAThreadStuckInTheHost) {
    // Catches a start after a stop that timed out, or a destructor after
    // one, that deletes the pool and so joins a thread still in the host's
    // code without limit; and a left-behind thread that, once the host lets
    // it go, touches the server that is gone (the sanitizers see it) or
    // leaves its connection open.
    struct Case {
        const char* name;
        bool restart;
    };
    const Case cases[] = {{"restart", true}, {"destroy", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZELNetServerI::setStopTimingForTests(100, 500);
        HandleBaseline handles;
        SlowHost host(milliseconds(0));
        // A failed assertion must not leave a thread stuck for a minute.
        std::unique_ptr<SlowHost, void (*)(SlowHost*)> unstick_at_end(&host,
                                                                      [](SlowHost* h) { h->Unstick(); });
        int port = 0;
        ServerHandle server = StartServer(host, 1, 1, port);
        ASSERT_TRUE(server);
        ClientHandle stuck = ConnectClient(1, port);
        ASSERT_TRUE(stuck);
        ASSERT_EQ(stuck->SetTimeOut(30000), 0);
        ASSERT_TRUE(SendFrame(*stuck, kStuck));
        ASSERT_TRUE(WaitFor([&] { return host.Working() == 1; }));
        ASSERT_EQ(server->stop(), E_ZEL_STOP_TIMEOUT);

        if (c.restart) {
            int started = -1;
            EXPECT_TRUE(ReturnsInTime([&] { started = server->start(); }, [&] { host.Unstick(); }))
                << "start waited for the stuck thread";
            ASSERT_EQ(started, 0);
            ClientHandle fresh = ConnectClient(1, port);
            ASSERT_TRUE(fresh);
            EXPECT_TRUE(Echoes(*fresh, "served by the new run"));
        } else {
            EXPECT_TRUE(ReturnsInTime([&] { server.reset(); }, [&] { host.Unstick(); }))
                << "the destructor waited for the stuck thread";
        }
        host.Unstick();
        EXPECT_EQ(ReplyOf(*stuck), Frame(kStuck)) << "the stuck host's answer was lost";
        EXPECT_TRUE(SeesClosed(*stuck)) << "the left-behind connection stayed open";
        if (server) {
            EXPECT_EQ(server->stop(), 0);
        }
        server.reset();
        stuck.reset();
        EXPECT_TRUE(handles.Unchanged());
    }
}

TEST_F(ServerStopTest, RestartRightAfterStopWithLiveClientsBindsAtOnce) {
    // Catches a restart refused with the port in use while the connections
    // that stop closed (the server's side first) are still in TIME_WAIT.
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 2, port);
    ASSERT_TRUE(server);
    std::vector<ClientHandle> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(ConnectClient(1, port));
        ASSERT_TRUE(clients.back());
        EXPECT_TRUE(Echoes(*clients.back(), "first run"));
    }
    ASSERT_EQ(server->stop(), 0);
    for (ClientHandle& client : clients) EXPECT_TRUE(SeesClosed(*client));
    clients.clear();
    ASSERT_EQ(server->start(), 0);
    ClientHandle client = ConnectClient(1, port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "second run"));
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerStopTest, HostThreadsAddingThreadsAtOnceKeepEveryTask) {
    // Catches a task registration checked against the list's size without
    // the lock: with two host threads adding threads at once, a registered
    // task can be deleted (stop then reaches freed memory) or the list read
    // while it grows (ThreadSanitizer sees it).
    constexpr int kPerHost = 8;
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 1, port);
    ASSERT_TRUE(server);
    std::atomic<int> failures{0};
    auto add = [&] {
        for (int i = 0; i < kPerHost; ++i)
            if (server->AddThread() != 0) ++failures;
    };
    std::thread first(add), second(add);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server->getReactorCount(), 1 + 2 * kPerHost);
    ClientHandle client = ConnectClient(1, port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "after the additions"));
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace r7test
