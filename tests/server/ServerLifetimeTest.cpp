// Creation and destruction of servers: arguments, errors, sockets start-up.
#include "Message.h"
#include "ServerTestSupport.h"
#include "ZELNetServerI.h"

namespace r7test {
namespace {

using WinSock::Testing::Call;
using WinSock::Testing::CallCount;

class ServerLifetimeTest : public ServerTest {};

std::string ThrownText(ZELNetDispatcher* dispatcher) {
    try {
        ServerHandle server(ZELNetCreateServer(dispatcher, 1, 0, 1, nullptr));
    } catch (const KorBase::Message& error) {
        return error.GetMessageUtf8();
    }
    return "";
}

TEST_F(ServerLifetimeTest, NullDispatcherIsRefusedBeforeSocketsStartUp) {
    // Catches a server that accepts a null dispatcher, or starts the sockets
    // layer first and so owes a clean-up it never makes.
    const long startups = CallCount(Call::Startup);
    EXPECT_EQ(ThrownText(nullptr), "Dispatcher can not be null!");
    EXPECT_EQ(CallCount(Call::Startup), startups);
}

TEST_F(ServerLifetimeTest, FailedSocketsStartUpThrowsAndLeavesOthersUp) {
    // Catches a failed start-up that is not reported, or one whose clean-up
    // takes the sockets layer away from the other users still holding it.
    EchoDispatcher dispatcher;
    WinSock::Testing::InjectFailure(Call::Startup, WinSock::WSASYSNOTREADY);
    EXPECT_EQ(ThrownText(&dispatcher), "Error calling WSAStartup");

    SocketPair pair;
    EXPECT_TRUE(MakeTcpPair(pair)) << "the test's own sockets session must still be up";
}

TEST_F(ServerLifetimeTest, AccessorsAndDefaultPort) {
    // Catches a wrong default port, a trace that shows the defaulted port
    // instead of the one given, or accessors that mix fields up.
    struct Case {
        int protocol, port, expected_port;
    };
    const Case cases[] = {{1, 0, 34952}, {4, -5, 34952}, {3, 1234, 1234}, {7, 70000, 70000}};
    EchoDispatcher dispatcher;
    for (const Case& c : cases) {
        LogCapture log;
        ServerHandle server(ZELNetCreateServer(&dispatcher, c.protocol, c.port, 3, nullptr));
        EXPECT_EQ(server->getPort(), c.expected_port);
        EXPECT_EQ(server->getProtocolType(), c.protocol);
        EXPECT_EQ(server->getDispatcher(), &dispatcher);
        EXPECT_EQ(server->getReactorCount(), 0);
        const std::string trace = "ZELNetServerI::ZELNetServerI(iProtocolType=" + std::to_string(c.protocol) +
                                  ",iPort=" + std::to_string(c.port) + ")";
        EXPECT_EQ(log.Count(trace, "Trace"), 1u) << trace;
    }
}

TEST_F(ServerLifetimeTest, DestroyedUnstartedServerCleansUpAndKeepsHostManager) {
    // Catches a destructor that skips the sockets clean-up or deletes a
    // thread manager that belongs to the host.
    EchoDispatcher dispatcher;
    ZELThreadMgr host_manager(false);
    HandleBaseline handles;
    {
        LogCapture log;
        ServerHandle own(ZELNetCreateServer(&dispatcher, 1, 0, 2, nullptr));
        ServerHandle hosted(ZELNetCreateServer(&dispatcher, 1, 0, 2, &host_manager));
        own.reset();
        hosted.reset();
        EXPECT_EQ(log.Count("ZELNetLog::TraceWSA: WSA: WinSock Cleanup done. Version: 257", "Trace"), 2u);
    }
    EXPECT_TRUE(handles.Unchanged());
    // The host's manager is still whole (a deleted one would fail under the sanitizers).
    ZELBasicThreadPool pool(u"probe", host_manager, 1, 0, 0, 1, nullptr, true, false);
}

TEST_F(ServerLifetimeTest, RegisteredTasksAreOwnedAndCounted) {
    // Catches registration that loses a task or a destructor that leaks the
    // tasks registered before start (the leak check of the sanitizer build
    // sees it).
    EchoDispatcher dispatcher;
    ZELNetServerI server(&dispatcher, 1, 0, 1, nullptr);
    LogCapture log;
    class IdleTask : public NetworkTask {
        int Run() override { return 0; }
        void closeAllConnections() override {}
        void interruptDispatch() override {}
        void abandonServer() override {}
    };
    std::unique_ptr<NetworkTask> task(new IdleTask);
    NetworkTask* const registered = task.get();
    EXPECT_EQ(server.registerReactor(std::move(task)), registered);
    EXPECT_EQ(server.getReactorCount(), 1);
    EXPECT_EQ(log.Count("ZELNetServerI::registerReactor(iReactor=0x", "Trace"), 1u);
}

}  // namespace
}  // namespace r7test
