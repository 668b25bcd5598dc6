/*
 * Turns a server name into an IPv4 address in network byte order, trying it as a dotted number
 * before asking the resolver; the output is written only on success.
 */
#include "ServerAddress.h"

#include <cstring>

#include "NetLog.h"

namespace {

bool looksDotted(const std::string& name) {
    return !name.empty() && name[0] >= '0' && name[0] <= '9' && name.find('.') != std::string::npos;
}

}  // namespace

bool ResolveServerAddress(const std::string& iName, in_addr& oAddress) {
    if (looksDotted(iName)) {
        const uint32_t address = inet_addr(iName.c_str());
        if (address != INADDR_NONE) {
            NET_LOG_MESSAGE(Trace, "Server = ", iName.c_str());
            oAddress.s_addr = address;
            return true;
        }
    }
    hostent* host = gethostbyname(iName.c_str());
    if (host == nullptr) return false;
    // A look-up that yields no IPv4 address cannot fill the 4-byte record.
    if (host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr || host->h_length != 4) return false;
    NET_LOG_MESSAGE(Trace, "Server = ", host->h_name);
    std::memcpy(&oAddress.s_addr, host->h_addr_list[0], 4);
    return true;
}
