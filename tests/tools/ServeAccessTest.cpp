// r7net serve's options for who may connect and how many: what it says of them, and that they hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "AccessTestSupport.h"
#include "Ipv6Support.h"
#include "ServeProcess.h"
#include "ToolProcess.h"

using namespace r7test;
using std::chrono::seconds;

namespace {

class ServeAccessTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (ToolPath().empty() || access(ToolPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "the r7net binary is not built at " << ToolPath();
    }
    // A peer limited to one connection: its first is served and its
    // second closed by the server.
    static void ExpectOnlyOneConnectionServed(int port) {
        SOCKET first = ConnectFrom("127.0.0.1", "127.0.0.1", port);
        ASSERT_TRUE(EchoOver(first, "first"));
        SOCKET second = ConnectFrom("127.0.0.1", "127.0.0.1", port);
        SendAll(second, Frame("second"));
        EXPECT_TRUE(ClosedByServer(second));
        closesocket(second);
        closesocket(first);
    }
};

// An operator must see the limits the server runs with, and what they
// refused; a server that took the options and ignored them would serve the
// second connection of a peer limited to one, and be reachable elsewhere.
TEST_F(ServeAccessTest, StartLineAndStatisticsShowTheLimitsThatHold) {
    ServeProcess serve("tcp", {"--bind", "127.0.0.1", "--max-connections-per-peer", "1"});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
    EXPECT_NE(serve.Process().Out().find(
                  " threads; bound to 127.0.0.1; limits: any number of connections, 1 per peer\n"),
              std::string::npos)
        << serve.Process().Out();
    const int port = std::stoi(serve.Port());
    EXPECT_EQ(ConnectFrom("127.0.0.1", "127.0.0.2", port), INVALID_SOCKET);
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyOneConnectionServed(port));
    serve.Process().Signal(SIGINT);
    EXPECT_EQ(serve.Process().Wait(seconds(60)), 0);
    EXPECT_NE(
        serve.Process().Out().find("r7net: limits: any number of connections, 1 per peer; refused 0 peers "
                                   "outside --allow, 0 over --max-connections, 1 over "
                                   "--max-connections-per-peer, 0 bad PROXY headers\n"),
        std::string::npos)
        << serve.Process().Out();
    EXPECT_NE(serve.Process().Err().find("MaxConnectionsPerPeer (1) reached"), std::string::npos)
        << "the refusal's own record";
}

// Without the option, one peer address must not be able to take every
// place of the server (9,000 stalled connections from one source once left
// honest clients waiting): serve limits each address to 512, unless the
// registry store gives the limit, which then holds.
TEST_F(ServeAccessTest, PerPeerLimitHasADefaultThatTheStoreReplaces) {
    ServeProcess plain("tcp");
    ASSERT_TRUE(plain.Ready()) << plain.Process().Err();
    EXPECT_NE(plain.Process().Out().find(" threads; limits: any number of connections, 512 per peer\n"),
              std::string::npos)
        << plain.Process().Out();

    const std::string store = std::string(std::getenv("R7NET_TEST_BINARY_DIR")) + "/serve-per-peer.reg";
    std::ofstream(store) << "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelServer]\n"
                            "\"MaxConnectionsPerPeer\"=dword:00000001\n";
    ServeProcess limited("tcp", {}, {}, ToolInput{{"R7NET_REGISTRY=" + store}, ""});
    ASSERT_TRUE(limited.Ready()) << limited.Process().Err();
    EXPECT_NE(limited.Process().Out().find(" threads; limits: any number of connections, 1 per peer\n"),
              std::string::npos)
        << limited.Process().Out();
    const int port = std::stoi(limited.Port());
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyOneConnectionServed(port));
    std::remove(store.c_str());
}

// A bad address must end the start with the value named, not a bare status
// the operator has to guess from.
TEST_F(ServeAccessTest, BadAddressOptionIsNamed) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"serve", "--port", "0", "--bind", "nowhere"},
         "--bind \"nowhere\" must be one IPv4 or IPv6 address"},
        {{"serve", "--port", "0", "--allow", "10.0.0.1/8"},
         "--allow \"10.0.0.1/8\" must be IPv4 or IPv6 addresses or CIDR ranges"},
        {{"serve", "--port", "0", "--allow", "::1/129"},
         "--allow \"::1/129\" must be IPv4 or IPv6 addresses or CIDR ranges"},
        {{"serve", "--port", "0", "--bind", "[::1]"}, "--bind \"[::1]\" must be one IPv4 or IPv6 address"},
        {{"serve", "--port", "0", "--proxy-from", "lb"},
         "--proxy-from \"lb\" must be IPv4 or IPv6 addresses or CIDR ranges"},
        {{"serve", "--port", "0", "--allow", " "},
         "--allow \" \" must be IPv4 or IPv6 addresses or CIDR ranges"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exit_code, 1) << c.named;
        EXPECT_NE(run.err.find("E_ZEL_BAD_ADDRESS (0x80043706)"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    }
    // The library reads an empty list as none given: the tool must not pass
    // one on as if it narrowed anything.
    const ToolRun empty = RunTool({"serve", "--port", "0", "--allow", ""});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_NE(empty.err.find("--allow \"\" names nothing"), std::string::npos) << empty.err;
}

// As first found: "send --host ::1" gave a bare E_ZEL_BAD_ADDRESS and
// "--bind ::1" was refused. A dual-stack server must now say where it
// listens, serve an IPv6 client by each form of --host, judge both
// families by --allow, and serve its metrics on an IPv6 address.
TEST_F(ServeAccessTest, Ipv6AddressesInEveryAddressOption) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << kNoIpv6Loopback;
    ServeProcess serve("tcp", {"--bind", "::", "--allow", "::1/128", "--metrics", "[::1]:0"});
    ASSERT_TRUE(serve.Ready()) << serve.Process().Err();
    ASSERT_TRUE(serve.Process().WaitForOutput("/metrics\n", seconds(30))) << serve.Process().Out();
    const std::string out = serve.Process().Out();
    EXPECT_NE(out.find(" at [::] with "), std::string::npos) << out;
    EXPECT_NE(out.find("; bound to ::; allowing ::1/128; "), std::string::npos) << out;
    const std::string metrics_line = "r7net: metrics on http://[::1]:";
    const size_t at = out.find(metrics_line);
    ASSERT_NE(at, std::string::npos) << out;
    SOCKET scraper = ConnectFrom("::1", "::1", std::stoi(out.substr(at + metrics_line.size())));
    EXPECT_NE(scraper, INVALID_SOCKET);
    closesocket(scraper);

    for (const char* host : {"::1", "[::1]"}) {
        const ToolRun send = RunTool({"send", "--host", host, "--port", serve.Port(), "six"});
        EXPECT_EQ(send.exit_code, 0) << host << ": " << send.err;
        EXPECT_EQ(send.out, "six\n") << host;
    }
    // IPv4 reaches the dual-stack endpoint, and --allow keeps it out.
    SOCKET four = ConnectFrom("127.0.0.1", "127.0.0.1", std::stoi(serve.Port()));
    ASSERT_NE(four, INVALID_SOCKET);
    SendAll(four, Frame("four"));
    EXPECT_TRUE(ClosedByServer(four));
    closesocket(four);
    serve.Process().Signal(SIGINT);
    EXPECT_EQ(serve.Process().Wait(seconds(60)), 0);
    EXPECT_NE(serve.Process().Err().find("connection from 127.0.0.1 closed: not in AllowedPeers"),
              std::string::npos)
        << serve.Process().Err();

    ServeProcess datagrams("udp", {"--bind", "::1"});
    ASSERT_TRUE(datagrams.Ready()) << datagrams.Process().Err();
    const ToolRun send =
        RunTool({"send", "--protocol", "udp", "--host", "::1", "--port", datagrams.Port(), "dgram"});
    EXPECT_EQ(send.exit_code, 0) << send.err;
    EXPECT_EQ(send.out, "dgram\n");
    datagrams.Process().Signal(SIGINT);
    EXPECT_EQ(datagrams.Process().Wait(seconds(60)), 0);
}

// As first found: another user's process that bound the server's IPX name
// got the client's "secret" and had its forged reply printed with exit 0,
// and the real server then failed with a bare bind failure. Now the client
// refuses the impostor, and the server says the port is in use.
TEST_F(ServeAccessTest, ImpostorOfAnotherUserGetsNothingAndTheServerSaysInUse) {
    const char* setpriv = "/usr/bin/setpriv";
    if (geteuid() != 0 || access(setpriv, X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the impostor as user 65534";
    ServeProcess impostor("ipx", {}, {}, ToolInput(),
                          Launcher{setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups"}});
    ASSERT_TRUE(impostor.Ready()) << impostor.Process().Err();

    const ToolRun send = RunTool({"send", "--protocol", "ipx", "--port", impostor.Port(), "secret"});
    EXPECT_EQ(send.exit_code, 1) << send.out;
    EXPECT_EQ(send.out, "");
    EXPECT_NE(send.err.find("is held by user 65534, not this process's user 0: not connecting"),
              std::string::npos)
        << send.err;
    const ToolRun serve = RunTool({"serve", "--protocol", "ipx", "--port", impostor.Port()});
    EXPECT_EQ(serve.exit_code, 1);
    EXPECT_NE(serve.err.find("E_ZEL_PORT_IN_USE"), std::string::npos) << serve.err;

    impostor.Process().Signal(SIGTERM);
    EXPECT_EQ(impostor.Process().Wait(seconds(60)), 0);
    EXPECT_NE(impostor.Process().Out().find("served 0 connections, 0 messages"), std::string::npos)
        << impostor.Process().Out();
}

}  // namespace
