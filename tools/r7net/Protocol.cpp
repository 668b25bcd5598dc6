/*
 * Turns the protocol and host texts a user gives into the values the library calls take. A command
 * gets its number from ParseProtocol first and passes it to the other functions, which reduce it
 * with ZELCanonicalProtocol before they choose, so both UDP numbers behave alike. Text that cannot
 * be used ends in a UsageError, and no state is kept between calls.
 */
#include "Protocol.h"

#include <r7net/ZELNetProtocol.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "Options.h"

namespace r7tool {

namespace {

// The emulated network's address of this host, as the platform defaults it.
const char kDefaultIpxAddress[] = "00000001000000000001";

std::string lowerCase(std::string text) {
    // The cast matters: tolower is undefined for a negative value other than EOF, and a byte above
    // 127 can be one.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool isIpxAddress(const std::string& text) {
    return text.size() == 20 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

int ParseProtocol(const std::string& text) {
    const std::string name = lowerCase(text);
    if (name == "tcp") return ZEL_PROTOCOL_TCP;
    if (name == "ipx" || name == "spx" || name == "ipx/spx") return ZEL_PROTOCOL_IPX_SPX;
    if (name == "netbios" || name == "nb") return ZEL_PROTOCOL_NETBIOS;
    if (name == "udp") return ZEL_PROTOCOL_UDP;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // An empty text leaves end at the terminator just as a complete number does, so it needs its
    // own test; "2x" stops at the x.
    if (text.empty() || *end != '\0' || errno != 0)
        throw UsageError("bad protocol '" + text + "' (tcp, udp, ipx, netbios or a number from 1 to 5)");
    // The library would take any other number for TCP without a word.
    if (number < ZEL_PROTOCOL_TCP || number > ZEL_PROTOCOL_UDP_ALIAS)
        throw UsageError("bad protocol number " + text +
                         ": pass 1 (tcp), 2 (ipx), 3 (netbios), 4 or 5 (udp), or the name");
    // The alias is kept as given: 5 returns 5, not 4.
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
    // The library ignores (and warns about) any other text, so must we.
    return configured != nullptr && isIpxAddress(configured) ? upperCase(configured) : kDefaultIpxAddress;
}

std::string CheckedServerName(int protocol, const std::string& host) {
    const int canonical = ZELCanonicalProtocol(protocol);
    if (canonical == ZEL_PROTOCOL_IPX_SPX) {
        if (!isIpxAddress(host))
            throw UsageError("bad IPX host '" + host +
                             "': an IPX address is 8 hex digits of the network and 12 of the node, e.g. " +
                             kDefaultIpxAddress);
        // The client reads only upper-case hex digits.
        return upperCase(host);
    }
    // The comparison is exact: the default from LocalServerName and "localhost" pass, "LOCALHOST"
    // does not.
    if (canonical == ZEL_PROTOCOL_NETBIOS && host != "127.0.0.1" && host != "localhost")
        throw UsageError("bad NetBIOS host '" + host +
                         "': a NetBIOS server is found on this host by its port alone; leave out --host");
    // TCP and UDP hosts come back unchecked and unchanged.
    return host;
}

}  // namespace r7tool
