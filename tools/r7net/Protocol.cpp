#include "Protocol.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <r7net/ZELNetProtocol.h>

#include "Options.h"

namespace r7tool {

namespace {

// The emulated network's address of this host, as the platform defaults it.
const char kDefaultIpxAddress[] = "00000001000000000001";

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int ParseProtocol(const std::string& text) {
    const std::string name = lowerCase(text);
    if (name == "tcp") return ZEL_PROTOCOL_TCP;
    if (name == "ipx" || name == "spx" || name == "ipx/spx") return ZEL_PROTOCOL_IPX_SPX;
    if (name == "netbios" || name == "nb") return ZEL_PROTOCOL_NETBIOS;
    if (name == "udp") return ZEL_PROTOCOL_UDP;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || number < INT_MIN || number > INT_MAX)
        throw UsageError("bad protocol '" + text + "' (tcp, udp, ipx, netbios or a number)");
    return static_cast<int>(number);
}

std::string ProtocolName(int protocol) {
    switch (ZELCanonicalProtocol(protocol)) {
        case ZEL_PROTOCOL_IPX_SPX:
            return "ipx";
        case ZEL_PROTOCOL_NETBIOS:
            return "netbios";
        case ZEL_PROTOCOL_UDP:
            return "udp";
        default:
            return "tcp";
    }
}

std::string LocalServerName(int protocol) {
    if (ZELCanonicalProtocol(protocol) != ZEL_PROTOCOL_IPX_SPX) return "127.0.0.1";
    const char* configured = std::getenv("R7NET_IPX_ADDRESS");
    std::string address = configured != nullptr && *configured != '\0' ? configured : kDefaultIpxAddress;
    // The client reads only upper-case hex digits.
    for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return address;
}

}  // namespace r7tool
