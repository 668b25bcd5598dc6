// A running server whose accepts fail for lack of descriptors or memory while clients wait to be accepted.
#include <chrono>
#include <thread>

#include "ServerTestSupport.h"

namespace r7test {
namespace {

using WinSock::Testing::Call;
using WinSock::Testing::CallCount;

class ResourceShortageTest : public ServerTest {};

TEST_F(ResourceShortageTest, AcceptOutOfDescriptorsOrMemoryBacksOffReportsOnceAndRecovers) {
    // Catches an accept that fails for lack of descriptors (EMFILE, ENFILE)
    // or memory (ENOBUFS, ENOMEM) turning the loop into a busy loop (the
    // waiting connection keeps the listening socket readable), a Warning for
    // every failure instead of one per shortage, or a server that does not
    // take the waiting clients once the shortage is over. The failures are
    // injected in the sockets layer: descriptors really exhausted would also
    // starve the sanitizers' own runtime.
    constexpr int kWaiting = 3;
    constexpr long kMostAcceptsPerSecond = 100;  // a busy loop makes many thousands
    const std::string warning = "accept() failed for lack of descriptors or memory";
    for (int error : {WinSock::WSAEMFILE, WinSock::WSAENOBUFS}) {
        SCOPED_TRACE(error);
        EchoDispatcher dispatcher;
        int port = 0;
        ServerHandle server = StartServer(dispatcher, 1, 2, port);
        ASSERT_TRUE(server);
        LogCapture log(false);
        WinSock::Testing::InjectFailure(Call::Accept, error, 0, 1000000);
        std::vector<ClientHandle> clients;
        for (int i = 0; i < kWaiting; ++i) {
            clients.push_back(ConnectClient(1, port));  // completes in the listen backlog
            ASSERT_TRUE(clients.back());
        }
        ASSERT_TRUE(WaitFor([&] { return log.Count(warning, "Warning") > 0; }))
            << "no accept met the shortage";
        const long before = CallCount(Call::Accept);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LT(CallCount(Call::Accept) - before, kMostAcceptsPerSecond)
            << "accept is retried in a busy loop";
        WinSock::Testing::ClearInjectedFailures();
        for (ClientHandle& client : clients) EXPECT_TRUE(Echoes(*client, "after the shortage"));
        EXPECT_EQ(log.Count(warning, "Warning"), 1u) << "one record per shortage";
        EXPECT_EQ(server->stop(), 0);
    }
}

}  // namespace
}  // namespace r7test
