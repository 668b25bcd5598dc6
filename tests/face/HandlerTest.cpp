// The handlers a server calls: once per message, once at the end, a record for a throw; handles kept for
// other threads; the port bound.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FaceFixture.h"
#include "R7NetClient.h"
#include "R7NetConnectionHandle.h"
#include "R7NetServer.h"
#include "TestSupport.h"
#include "TransportSupport.h"
#include "ZELNetServerLimits.h"
#include "ZELNetServerPort.h"

using namespace r7test;

namespace {

r7net::Client ConnectTo(const r7net::Server& server) {
    r7net::Client client = r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true});
    if (client.SetReceiveTimeout(std::chrono::seconds(20))) client = r7net::Client();
    return client;
}

// Counts the calls of each handler; "throw" makes the message handler throw.
struct Calls {
    std::atomic<int> messages{0};
    std::atomic<int> closes{0};
    std::atomic<int> failed_reads{0};
    std::mutex mutex;
    std::vector<std::error_code> reasons;
};

}  // namespace

// The message handler ran twice for one frame (once for the frame, once
// for the end, where its read failed); the end must go to the close
// handler alone, once, with the reason; a throw must be recorded once with
// the peer and end only that connection.
TEST_F(FaceTest, OneHandlerCallPerMessageAndOneCloseCall) {
    Calls calls;
    const auto on_message = [&calls](r7net::Connection& peer) {
        ++calls.messages;
        std::error_code ec;
        const std::string text = peer.ReceiveFrame<std::string>(ec);
        if (ec) {
            ++calls.failed_reads;
            return;
        }
        if (text == "throw") throw std::runtime_error("the handler gave up");
        (void)peer.SendFrame(text);
    };
    const auto on_close = [&calls](r7net::Connection&, std::error_code reason) {
        std::lock_guard<std::mutex> lock(calls.mutex);
        calls.reasons.push_back(reason);
        ++calls.closes;
    };
    r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 2,
                                                r7net::WithCloseHandler(on_message, on_close));
    {
        r7net::Client client = ConnectTo(server);
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_FALSE(client.SendFrame(text));
            ASSERT_EQ(text, client.ReceiveFrame<std::string>());
        }
    }
    ASSERT_TRUE(WaitFor([&] { return calls.closes.load() == 1; }));
    EXPECT_EQ(3, calls.messages.load());
    EXPECT_EQ(0, calls.failed_reads.load());
    EXPECT_EQ(r7net::errc::E_ZEL_CONNECTION_CLOSED, calls.reasons.at(0));

    LogCapture log(false);
    r7net::Client thrower = ConnectTo(server);
    ASSERT_FALSE(thrower.SendFrame("throw"));
    std::error_code ec;
    thrower.ReceiveFrame(ec);
    EXPECT_TRUE(ec) << "the connection of a handler that threw stayed open";
    ASSERT_TRUE(WaitFor([&] { return calls.closes.load() == 2; }));
    EXPECT_EQ(r7net::errc::ZEL_UNKNOWN_EXCEPTION_CAUGHT, calls.reasons.at(1));
    const std::vector<KorLog::LogRecord> records = log.Find("the handler gave up", "Error");
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records[0].TextUtf8().find("127.0.0.1:")) << records[0].TextUtf8();
    EXPECT_EQ(0, calls.failed_reads.load());
}

// A peer whose next length field is out of range can never be read: the
// end must reach the close handler as such, with no message call whose
// read would fail.
TEST_F(FaceTest, InputThatCannotBeReadEndsAtTheCloseHandler) {
    Calls calls;
    r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1,
                                                r7net::WithCloseHandler(
                                                    [&calls](r7net::Connection& peer) {
                                                        ++calls.messages;
                                                        std::error_code ec;
                                                        const std::string text =
                                                            peer.ReceiveFrame<std::string>(ec);
                                                        if (ec) ++calls.failed_reads;
                                                        if (!ec) (void)peer.SendFrame(text);
                                                    },
                                                    [&calls](r7net::Connection&, std::error_code reason) {
                                                        std::lock_guard<std::mutex> lock(calls.mutex);
                                                        calls.reasons.push_back(reason);
                                                        ++calls.closes;
                                                    }));
    r7net::Client client = ConnectTo(server);
    ASSERT_FALSE(client.SendFrame("fine"));
    ASSERT_EQ("fine", client.ReceiveFrame<std::string>());
    // A length field above the largest frame, sent as raw bytes.
    const char too_long[4] = {'\xFF', '\xFF', '\xFF', '\x7F'};
    unsigned int written = 0;
    ASSERT_EQ(0, client.Raw()->Write(too_long, sizeof too_long, &written));
    ASSERT_TRUE(WaitFor([&] { return calls.closes.load() == 1; }));
    EXPECT_EQ(1, calls.messages.load());
    EXPECT_EQ(0, calls.failed_reads.load());
    std::lock_guard<std::mutex> lock(calls.mutex);
    EXPECT_EQ(r7net::errc::E_ZEL_RECEIVE_FAILED, calls.reasons.at(0));
}

// Ends the server makes by itself were told to nobody, so a host that
// kept something per connection kept it for good; each end must reach the
// close handler once with its reason, and a later stop must not tell it
// again.
TEST_F(FaceTest, EveryEndReachesTheCloseHandlerOnce) {
    ZELNetServerLimits idle;
    idle.idle_timeout_seconds = 1;
    ZELNetServerLimits deadline;
    deadline.message_deadline_ms = 300;
    enum class Then { Quiet, SendPart, Stop, Leave, CloseHandle };
    const struct {
        const char* name;
        std::optional<ZELNetServerLimits> limits;
        Then then;
        std::error_code reason;
    } cases[] = {
        {"idle seconds", idle, Then::Quiet, r7net::errc::E_ZEL_TIMEOUT},
        {"message deadline", deadline, Then::SendPart, r7net::errc::E_ZEL_TIMEOUT},
        {"stop", std::nullopt, Then::Stop, r7net::errc::E_ZEL_CONNECTION_CLOSED},
        {"the peer leaves", std::nullopt, Then::Leave, r7net::errc::E_ZEL_CONNECTION_CLOSED},
        {"a handle closed from another thread", std::nullopt, Then::CloseHandle, std::error_code()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Calls calls;
        std::optional<r7net::ConnectionHandle> kept;
        const auto on_message = [&calls, &kept](r7net::Connection& peer) {
            ++calls.messages;
            std::error_code ec;
            const std::string text = peer.ReceiveFrame<std::string>(ec);
            std::lock_guard<std::mutex> lock(calls.mutex);
            kept.emplace(peer);
            if (!ec) (void)peer.SendFrame(text);
        };
        const auto on_close = [&calls](r7net::Connection&, std::error_code reason) {
            std::lock_guard<std::mutex> lock(calls.mutex);
            calls.reasons.push_back(reason);
            ++calls.closes;
        };
        r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1,
                                                    r7net::WithCloseHandler(on_message, on_close),
                                                    {std::nullopt, std::nullopt, each.limits});
        r7net::Client client = ConnectTo(server);
        ASSERT_FALSE(client.SendFrame("hello"));
        ASSERT_EQ("hello", client.ReceiveFrame<std::string>());
        if (each.then == Then::SendPart) {
            const std::string part = LittleEndian32(1000) + "part";
            unsigned int written = 0;
            ASSERT_EQ(0, client.Raw()->Write(part.data(), static_cast<unsigned int>(part.size()), &written));
        } else if (each.then == Then::Stop) {
            EXPECT_FALSE(server.Stop());
        } else if (each.then == Then::Leave) {
            client = r7net::Client();
        } else if (each.then == Then::CloseHandle) {
            std::lock_guard<std::mutex> lock(calls.mutex);
            kept->Close();
        }
        ASSERT_TRUE(WaitFor([&] { return calls.closes.load() >= 1; }));
        EXPECT_FALSE(server.Stop());
        EXPECT_EQ(1, calls.closes.load());
        EXPECT_EQ(1, calls.messages.load());
        std::lock_guard<std::mutex> lock(calls.mutex);
        EXPECT_EQ(each.reason, calls.reasons.at(0));
        kept.reset();
    }
}

// A close the handler's view cannot see (a Close on its raw channel, or a
// handle's Close on another thread while the handler runs) is still the
// end of the connection: the close handler hears it once, with no code.
TEST_F(FaceTest, ClosesTheViewCannotSeeReachTheCloseHandlerOnce) {
    enum class Closer { RawChannel, HandleOnAnotherThread };
    for (const Closer closer : {Closer::RawChannel, Closer::HandleOnAnotherThread}) {
        SCOPED_TRACE(closer == Closer::RawChannel ? "raw channel" : "handle on another thread");
        Calls calls;
        std::promise<r7net::ConnectionHandle> handed;
        std::promise<void> closed_elsewhere;
        const auto on_message = [&](r7net::Connection& peer) {
            ++calls.messages;
            (void)peer.ReceiveFrame<std::string>();
            if (closer == Closer::RawChannel) {
                peer.Raw()->Close();
                return;
            }
            handed.set_value(r7net::ConnectionHandle(peer));
            closed_elsewhere.get_future().wait();
        };
        const auto on_close = [&calls](r7net::Connection&, std::error_code reason) {
            std::lock_guard<std::mutex> lock(calls.mutex);
            calls.reasons.push_back(reason);
            ++calls.closes;
        };
        r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1,
                                                    r7net::WithCloseHandler(on_message, on_close));
        r7net::Client client = ConnectTo(server);
        ASSERT_FALSE(client.SendFrame("hello"));
        if (closer == Closer::HandleOnAnotherThread) {
            r7net::ConnectionHandle handle = handed.get_future().get();
            handle.Close();
            closed_elsewhere.set_value();
        }
        ASSERT_TRUE(WaitFor([&] { return calls.closes.load() >= 1; }));
        EXPECT_FALSE(server.Stop());
        EXPECT_EQ(1, calls.closes.load());
        EXPECT_EQ(1, calls.messages.load());
        std::lock_guard<std::mutex> lock(calls.mutex);
        EXPECT_EQ(std::error_code(), calls.reasons.at(0));
    }
}

// A handle kept past the handler's call must reach its connection from
// another thread, and once the connection ends its sends must fail with a
// code instead of touching freed memory, however they race the close
// (the sanitizer builds watch the race).
TEST_F(FaceTest, HandlesWriteFromOtherThreadsAndFailCleanlyAfterTheEnd) {
    std::mutex mutex;
    std::vector<r7net::ConnectionHandle> members;
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 2, [&](r7net::Connection& peer) {
            std::error_code ec;
            const std::string text = peer.ReceiveFrame<std::string>(ec);
            if (ec) return;
            std::lock_guard<std::mutex> lock(mutex);
            members.emplace_back(peer);
        });
    constexpr int kClients = 3;
    std::vector<r7net::Client> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(ConnectTo(server));
        ASSERT_FALSE(clients.back().SendFrame("join"));
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return members.size() == kClients;
    }));
    std::vector<r7net::ConnectionHandle> kept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept = members;
    }
    for (const r7net::ConnectionHandle& handle : kept) ASSERT_FALSE(handle.SendFrame("pushed"));
    for (r7net::Client& client : clients) EXPECT_EQ("pushed", client.ReceiveFrame<std::string>());

    // Writers on every handle race the clients' leaving and the server's stop.
    constexpr int kSendsPerWriter = 200;
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (const r7net::ConnectionHandle& handle : kept)
        writers.emplace_back([handle, &failed] {
            for (int i = 0; i < kSendsPerWriter; ++i)
                if (handle.SendFrame("racing")) ++failed;
        });
    clients.clear();
    EXPECT_FALSE(server.Stop());
    for (std::thread& writer : writers) writer.join();
    server = r7net::Server();
    // The server is gone; the handles still hold their connections.
    for (const r7net::ConnectionHandle& handle : kept) {
        EXPECT_FALSE(handle.IsConnected());
        EXPECT_EQ(r7net::errc::E_ZEL_CONNECTION_CLOSED, handle.SendFrame("after"));
        EXPECT_TRUE(handle.SendCollection({"after"}) == std::errc::connection_reset);
    }
    std::lock_guard<std::mutex> lock(mutex);
    members.clear();
}

// A port the library chose is only right while the host cannot change it
// under a running server, and the calls must refuse what they cannot do.
TEST_F(FaceTest, AnyFreePortIsRefusedWhereItCannotApply) {
    const auto ignore = [](r7net::Connection&) {};
    int bound = -1;
    EXPECT_EQ(E_POINTER, ZELNetSetServerAnyFreePort(nullptr));
    EXPECT_EQ(E_POINTER, ZELNetGetServerBoundPort(nullptr, bound));
    EXPECT_EQ(0, bound);
    r7net::Server running = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, ignore);
    EXPECT_EQ(E_FAIL, ZELNetSetServerAnyFreePort(running.Raw()));
    // A server of the library's own API keeps reading port 0 as 34952.
    class Quiet : public ZELNetDispatcher {
        int Dispatch(ZELChannel*) override { return r7net::kCloseConnection; }
    } quiet;
    const std::unique_ptr<ZELNetServer> raw(ZELNetCreateServer(&quiet, ZEL_PROTOCOL_TCP, 0, 1, nullptr));
    EXPECT_EQ(ZEL_DEFAULT_PORT, raw->getPort());
    EXPECT_EQ(0, ZELNetGetServerBoundPort(raw.get(), bound));
    EXPECT_EQ(0, bound) << "a port reported before any start";
}
