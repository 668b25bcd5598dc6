// Internal: what the IPv6 tests need of the machine (a ::1 to bind) and names of their own (a hosts file).
#pragma once

#include <string>

namespace r7test {

// Whether this machine has an IPv6 loopback (some containers turn IPv6
// off); tests over ::1 skip with kNoIpv6Loopback when it has none.
bool HasIpv6Loopback();
constexpr const char* kNoIpv6Loopback = "this machine has no IPv6 loopback (::1 cannot be bound)";

// A hosts file of the test's own, named by R7NET_HOSTS_FILE for its
// lifetime: the sockets layer then resolves names from it alone, never the
// system's resolver. iLines: "address name..." lines.
class HostsFileForTest {
public:
    explicit HostsFileForTest(const std::string& iLines);
    ~HostsFileForTest();
    HostsFileForTest(const HostsFileForTest&) = delete;
    HostsFileForTest& operator=(const HostsFileForTest&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool had_previous_ = false;
    std::string previous_;
};

}  // namespace r7test
