// Multicast membership of a datagram server's endpoint.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "ServerTestSupport.h"
#include "ZELNetServerI.h"

namespace r7test {
namespace {

const char16_t kGroup[] = u"224.1.2.3";

class MulticastTest : public ServerTest {};

// Whether this machine can join a group with the default interface: without
// a multicast route the system refuses every membership.
bool CanJoinGroups() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    ip_mreq request{};
    request.imr_multiaddr.s_addr = inet_addr("224.1.2.3");
    const bool ok = setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                               sizeof request) == 0;
    closesocket(s);
    return ok;
}

// A datagram to the group on the server's port comes back from the server.
::testing::AssertionResult GroupDatagramIsAnswered(int port) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<u_short>(port));
    group.sin_addr.s_addr = inet_addr("224.1.2.3");
    const std::string payload = "to the group";
    sendto(s, payload.data(), static_cast<int>(payload.size()), 0, reinterpret_cast<sockaddr*>(&group),
           sizeof group);
    WinSock::fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    const WinSock::timeval deadline{20, 0};
    std::string reply;
    if (WinSock::select(0, &readable, nullptr, nullptr, &deadline) == 1) {
        char buffer[64];
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n > 0) reply.assign(buffer, static_cast<size_t>(n));
    }
    closesocket(s);
    if (reply == payload) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no answer to the group datagram";
}

void CheckMembership() {
    EchoDispatcher dispatcher;
    {
        // Not started: no socket to set the option on.
        ServerHandle idle(ZELNetCreateServer(&dispatcher, 4, PickPort(4), 1, nullptr));
        EXPECT_EQ(idle->JoinMulticastGroup(kGroup), E_ZEL_MULTICAST_FAILED);
    }
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 4, 1, port);
    ASSERT_TRUE(server);
    LogCapture log;
    EXPECT_EQ(server->JoinMulticastGroup(kGroup), 0);
    EXPECT_TRUE(GroupDatagramIsAnswered(port));
    EXPECT_EQ(server->LeaveMulticastGroup(kGroup), 0);
    EXPECT_EQ(server->LeaveMulticastGroup(kGroup), E_ZEL_MULTICAST_FAILED);
    EXPECT_EQ(log.Count("TRACE:LeaveMulticastGroup(): setsockopt(IP_DROP_MEMBERSHIP) failed - error code = ",
                        "Error"),
              1u);
    EXPECT_EQ(server->JoinMulticastGroup(u"10.0.0.1"), E_ZEL_MULTICAST_FAILED);
    EXPECT_EQ(log.Count("TRACE:JoinMulticastGroup(): setsockopt(IP_ADD_MEMBERSHIP) failed - error code = ",
                        "Error"),
              1u);
}

TEST_F(MulticastTest, JoinAndLeaveOnDatagramServer) {
    // Catches a membership that does not reach the socket (no group traffic),
    // a leave that is not undone, or refusals reported as success.
    if (CanJoinGroups()) {
        CheckMembership();
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "no multicast route here and no right to make a network namespace";
    // A network namespace of the test's own, with a multicast route on its
    // loopback device; forked before any thread of the library runs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool ready = unshare(CLONE_NEWNET) == 0 &&
                           std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") == 0;
        if (!ready) _exit(77);
        CheckMembership();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no multicast route and no network namespace could be made";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the membership checks failed inside the namespace";
}

TEST_F(MulticastTest, TextsThatAreNoGroupAddress) {
    // Catches an unconverted text passed on to the system, or a refusal up
    // front for endpoints that the sockets layer should judge.
    struct Case {
        const char16_t* text;
        int status;
    };
    const Case cases[] = {{u"none", E_ZEL_BAD_ADDRESS}, {u"255.255.255.255", E_ZEL_BAD_ADDRESS}};
    EchoDispatcher dispatcher;
    ZELNetServerI server(&dispatcher, 1, PickPort(1), 1, nullptr);
    LogCapture log;
    for (const Case& c : cases) {
        EXPECT_EQ(server.JoinMulticastGroup(c.text), c.status);
        EXPECT_EQ(server.LeaveMulticastGroup(c.text), c.status);
    }
    EXPECT_EQ(log.Count("TRACE:JoinMulticastGroup(): inet_addr() failed - error code = ", "Error"), 2u);
    EXPECT_EQ(log.Count("TRACE:LeaveMulticastGroup(): inet_addr() failed - error code = ", "Error"), 2u);
    // A stream endpoint: the option is the system's to refuse, and its
    // code is shown in hexadecimal.
    ASSERT_EQ(server.init_tcp(), 0);
    EXPECT_EQ(server.JoinMulticastGroup(kGroup), E_ZEL_MULTICAST_FAILED);
    const std::string refused =
        "TRACE:JoinMulticastGroup(): setsockopt(IP_ADD_MEMBERSHIP) failed - error code = 0x";
    EXPECT_EQ(log.Count(refused, "Error"), 1u);
}

}  // namespace
}  // namespace r7test
