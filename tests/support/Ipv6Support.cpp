#include "Ipv6Support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace r7test {

bool HasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<const ::sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

HostsFileForTest::HostsFileForTest(const std::string& iLines) {
    char name[] = "/tmp/r7net-hosts-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
    std::ofstream(path_) << iLines;
    if (const char* previous = std::getenv("R7NET_HOSTS_FILE")) {
        had_previous_ = true;
        previous_ = previous;
    }
    ::setenv("R7NET_HOSTS_FILE", path_.c_str(), 1);
}

HostsFileForTest::~HostsFileForTest() {
    if (had_previous_)
        ::setenv("R7NET_HOSTS_FILE", previous_.c_str(), 1);
    else
        ::unsetenv("R7NET_HOSTS_FILE");
    std::remove(path_.c_str());
}

}  // namespace r7test
