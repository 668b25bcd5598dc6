#include "HostsFile.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace WinSock {
namespace Detail {

namespace {

// The address that begins a line, as a record; false for a line without one.
bool ParseLineAddress(const std::string& iText, HostsAddress* oAddress) {
    oAddress->address = ::sockaddr_storage{};
    auto* in6 = reinterpret_cast<::sockaddr_in6*>(&oAddress->address);
    if (::inet_pton(AF_INET6, iText.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        oAddress->length = sizeof(::sockaddr_in6);
        return true;
    }
    auto* in = reinterpret_cast<::sockaddr_in*>(&oAddress->address);
    if (::inet_pton(AF_INET, iText.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        oAddress->length = sizeof(::sockaddr_in);
        return true;
    }
    return false;
}

bool SameAddress(const ::sockaddr* iA, const ::sockaddr_storage& iB) {
    if (iA->sa_family != iB.ss_family) return false;
    if (iA->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const ::sockaddr_in6*>(iA)->sin6_addr,
                           &reinterpret_cast<const ::sockaddr_in6&>(iB).sin6_addr, sizeof(::in6_addr)) == 0;
    return reinterpret_cast<const ::sockaddr_in*>(iA)->sin_addr.s_addr ==
           reinterpret_cast<const ::sockaddr_in&>(iB).sin_addr.s_addr;
}

// Calls iLine(address, names) for every line that begins with an address.
template <typename F>
bool ForEachLine(const std::string& iPath, F iLine) {
    std::ifstream file(iPath);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string first;
        HostsAddress address;
        if (!(words >> first) || !ParseLineAddress(first, &address)) continue;
        std::vector<std::string> names;
        for (std::string name; words >> name;) names.push_back(name);
        if (!names.empty() && iLine(address, names)) break;
    }
    return true;
}

}  // namespace

std::string HostsFilePath() {
    const char* path = std::getenv("R7NET_HOSTS_FILE");
    return path != nullptr ? std::string(path) : std::string();
}

bool LookUpHostsFile(const std::string& iPath, const char* iName, int iLinuxFamily,
                     std::vector<HostsAddress>* oAddresses, std::string* oCanonicalName) {
    oAddresses->clear();
    ForEachLine(iPath, [&](const HostsAddress& address, const std::vector<std::string>& names) {
        if (iLinuxFamily != AF_UNSPEC && address.address.ss_family != iLinuxFamily) return false;
        for (const std::string& name : names) {
            if (::strcasecmp(name.c_str(), iName) != 0) continue;
            if (oAddresses->empty()) *oCanonicalName = names.front();
            oAddresses->push_back(address);
            break;
        }
        return false;
    });
    return !oAddresses->empty();
}

bool NameInHostsFile(const std::string& iPath, const ::sockaddr* iAddress, std::string* oName) {
    bool found = false;
    ForEachLine(iPath, [&](const HostsAddress& address, const std::vector<std::string>& names) {
        if (!SameAddress(iAddress, address.address)) return false;
        *oName = names.front();
        found = true;
        return true;
    });
    return found;
}

}  // namespace Detail
}  // namespace WinSock
