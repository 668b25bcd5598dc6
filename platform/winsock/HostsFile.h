// Internal: names from a hosts file of the caller's choosing (R7NET_HOSTS_FILE) instead of the system's
// resolver.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace WinSock {
namespace Detail {

// One address of a name, as a Linux record with port 0.
struct HostsAddress {
    ::sockaddr_storage address;
    socklen_t length;
};

// The file R7NET_HOSTS_FILE names, or empty when it is unset or empty.
std::string HostsFilePath();

// The addresses of iName (compared without case) of iLinuxFamily (AF_UNSPEC:
// both), in the file's order, and the first name of the first line that
// held it; false when the file cannot be read or has none.
bool LookUpHostsFile(const std::string& iPath, const char* iName, int iLinuxFamily,
                     std::vector<HostsAddress>* oAddresses, std::string* oCanonicalName);

// The first name of the line that holds iAddress (an AF_INET or AF_INET6
// record); false when there is none.
bool NameInHostsFile(const std::string& iPath, const ::sockaddr* iAddress, std::string* oName);

}  // namespace Detail
}  // namespace WinSock
