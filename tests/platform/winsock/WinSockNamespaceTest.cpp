// Deliberately includes the macro-free declarations next to the Linux
// socket headers: the test plays a second program that reaches the layer's
// endpoints by their documented abstract names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "WinSockApi.h"
#include "WinSockTesting.h"

namespace {

int ConnectRaw(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(::sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<::sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Catches endpoint names that differ from the documented form, so two programs with one namespace would not
// meet.
TEST(WinSockNamespace, EndpointsListenOnTheirDocumentedAbstractNames) {
    const char* prefix = std::getenv("R7NET_LOCAL_NAMESPACE");
    if (prefix == nullptr) GTEST_SKIP() << "R7NET_LOCAL_NAMESPACE is not set (run through ctest)";
    WinSock::WSADATA data;
    ASSERT_EQ(WinSock::WSAStartup(0x0101, &data), 0);
    const WinSock::SOCKET ipx =
        WinSock::socket(WinSock::Num::AfIpx, WinSock::Num::SockStream, WinSock::Num::NsprotoSpx);
    WinSock::SOCKADDR_IPX ipx_address{};
    ipx_address.sa_family = WinSock::Num::AfIpx;
    const unsigned char number[2] = {0x5E, 0x7A};
    std::memcpy(&ipx_address.sa_socket, number, 2);
    ASSERT_EQ(WinSock::bind(ipx, reinterpret_cast<WinSock::sockaddr*>(&ipx_address), sizeof ipx_address), 0);
    ASSERT_EQ(WinSock::listen(ipx, 4), 0);

    const WinSock::SOCKET nb = WinSock::socket(WinSock::Num::AfNetbios, WinSock::Num::SockSeqpacket, 0);
    WinSock::SOCKADDR_NB nb_address{};
    nb_address.snb_family = WinSock::Num::AfNetbios;
    std::memcpy(nb_address.snb_name, "R7TEST RAWNAME \x42", 16);
    ASSERT_EQ(WinSock::bind(nb, reinterpret_cast<WinSock::sockaddr*>(&nb_address), sizeof nb_address), 0);
    ASSERT_EQ(WinSock::listen(nb, 4), 0);

    const std::string base = prefix;
    for (const std::string& name : {base + "/ipx/5e7a", base + "/nb/0000/523754455354205241574e414d452042"}) {
        const int fd = ConnectRaw(name);
        EXPECT_GE(fd, 0) << name;
        if (fd >= 0) ::close(fd);
    }
    EXPECT_LT(ConnectRaw("r7net-elsewhere/ipx/5e7a"), 0) << "another namespace does not meet";
    WinSock::closesocket(ipx);
    WinSock::closesocket(nb);
    WinSock::WSACleanup();
}

// Catches a default IPX address other than the documented one when R7NET_IPX_ADDRESS is not set.
TEST(WinSockNamespace, DefaultIpxAddressIsNetworkOneNodeOne) {
    if (std::getenv("R7NET_IPX_ADDRESS") != nullptr) GTEST_SKIP() << "R7NET_IPX_ADDRESS is set";
    char net[4], node[6];
    WinSock::GetLocalIpxAddress(net, node);
    EXPECT_EQ(std::memcmp(net, "\0\0\0\1", 4), 0);
    EXPECT_EQ(std::memcmp(node, "\0\0\0\0\0\1", 6), 0);
}

// Catches an R7NET_IPX_ADDRESS setting that is not read as 8 network and 12 node digits.
TEST(WinSockNamespace, IpxAddressSettingIsRead) {
    ::setenv("R7NET_IPX_ADDRESS", "0A0B0C0D112233445566", 1);
    char net[4], node[6];
    WinSock::GetLocalIpxAddress(net, node);
    ::unsetenv("R7NET_IPX_ADDRESS");
    EXPECT_EQ(std::memcmp(net, "\x0A\x0B\x0C\x0D", 4), 0);
    EXPECT_EQ(std::memcmp(node, "\x11\x22\x33\x44\x55\x66", 6), 0);
}

}  // namespace
