// A running server whose process runs out of descriptors while clients wait to be accepted.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ServerTestSupport.h"

namespace r7test {
namespace {

using WinSock::Testing::Call;
using WinSock::Testing::CallCount;

// Lowers the soft descriptor limit to the lowest free number, so that no
// new descriptor can be had, until Restore or the end of the scope.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        ok_ = getrlimit(RLIMIT_NOFILE, &original_) == 0;
        const int lowest_free = dup(0);
        if (lowest_free >= 0) close(lowest_free);
        rlimit lowered = original_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        ok_ = ok_ && lowest_free >= 0 && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorsExhausted() { Restore(); }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

    bool Ok() const { return ok_; }
    void Restore() {
        if (ok_) setrlimit(RLIMIT_NOFILE, &original_);
        ok_ = false;
    }

private:
    rlimit original_{};
    bool ok_ = false;
};

class ResourceShortageTest : public ServerTest {};

TEST_F(ResourceShortageTest, AcceptOutOfDescriptorsBacksOffReportsOnceAndRecovers) {
    // Catches an accept that fails for lack of descriptors turning the loop
    // into a busy loop (the waiting connection keeps the listening socket
    // readable), a Warning for every failure instead of one per shortage,
    // or a server that does not take the waiting clients once descriptors
    // are free again.
    constexpr int kWaiting = 3;
    constexpr long kMostAcceptsPerSecond = 100;  // a busy loop makes many thousands
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 2, port);
    ASSERT_TRUE(server);
    // Made while descriptors are to be had; connecting needs none.
    SOCKET clients[kWaiting];
    for (SOCKET& s : clients) {
        s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        SetReceiveTimeout(s, 20000);
    }
    LogCapture log(false);
    const std::string warning = "accept() failed for lack of descriptors or memory";
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.Ok()) << "the descriptor limit cannot be lowered";
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (SOCKET s : clients)
            ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(WaitFor([&] { return log.Count(warning, "Warning") > 0; })) << "no accept met the shortage";
        const long before = CallCount(Call::Accept);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LT(CallCount(Call::Accept) - before, kMostAcceptsPerSecond) << "accept is retried in a busy loop";
    }
    for (SOCKET s : clients) {
        const std::string frame = Frame("after the shortage");
        EXPECT_TRUE(SendAll(s, frame));
        EXPECT_EQ(ReceiveExactly(s, frame.size()), frame);
        closesocket(s);
    }
    EXPECT_EQ(log.Count(warning, "Warning"), 1u) << "one record per shortage";
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace r7test
