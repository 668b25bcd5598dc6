/*
 * Turns a server name into socket address records that carry the port, and renders such names and
 * records as text for certificate checks and failure messages. A name takes the first of three
 * paths that fits: direct conversion of dotted IPv4 text, a numeric-only parse of text with a
 * colon, or a resolver look-up. The last two share one getaddrinfo helper, which appends to the
 * caller's list, so the list is emptied before any path runs.
 */
#include "ServerAddress.h"

#include <cstring>

#include "NetLog.h"
#include "PeerText.h"

namespace {

// Only a cheap filter: "10.example.com" passes too, and is then refused by inet_addr and looked up
// as a name.
bool looksDotted(const std::string& name) {
    return !name.empty() && name[0] >= '0' && name[0] <= '9' && name.find('.') != std::string::npos;
}

// Higher bits are dropped, not rejected: 70000 becomes 4464.
uint16_t lowPort(int iPort) { return static_cast<uint16_t>(iPort & 0xFFFF); }

sockaddr_storage ipv4Record(uint32_t iAddress, int iPort) {
    sockaddr_in record;
    std::memset(&record, 0, sizeof record);
    record.sin_family = AF_INET;
    record.sin_port = htons(lowPort(iPort));
    // Already in network byte order, as inet_addr returns it, so only the port is swapped.
    record.sin_addr.s_addr = iAddress;
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    std::memcpy(&storage, &record, sizeof record);
    return storage;
}

// The text inside brackets, or the text itself.
std::string withoutBrackets(const std::string& iName) {
    if (iName.size() >= 2 && iName.front() == '[' && iName.back() == ']')
        return iName.substr(1, iName.size() - 2);
    return iName;
}

// Every address of a getaddrinfo answer, the port set.
void takeAddresses(const addrinfo* iList, int iPort, std::vector<sockaddr_storage>& oRecords) {
    for (const addrinfo* item = iList; item != nullptr; item = item->ai_next) {
        if (item->ai_family != AF_INET && item->ai_family != AF_INET6) continue;
        sockaddr_storage storage;
        std::memset(&storage, 0, sizeof storage);
        std::memcpy(&storage, item->ai_addr, item->ai_addrlen);
        // The port sits at the same offset in both records.
        const u_short port = htons(lowPort(iPort));
        // Offset 2 follows the 16-bit family field; writing there spares a branch per family.
        std::memcpy(reinterpret_cast<char*>(&storage) + 2, &port, sizeof port);
        oRecords.push_back(storage);
    }
}

bool lookUp(const std::string& iName, int iFlags, int iFamily, bool iDatagram, int iPort,
            std::vector<sockaddr_storage>& oRecords, std::string& oCanonicalName) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = iFamily;
    // Naming one socket type keeps the resolver from listing an address once per type.
    hints.ai_socktype = iDatagram ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = iFlags;
    addrinfo* found = nullptr;
    // No service is passed, so the records come back without a port and takeAddresses fills it in.
    if (getaddrinfo(iName.c_str(), nullptr, &hints, &found) != 0) return false;
    if (found->ai_canonname != nullptr) oCanonicalName = found->ai_canonname;
    takeAddresses(found, iPort, oRecords);
    freeaddrinfo(found);
    // Tests the whole list, so it must be empty on entry; an answer holding only other families
    // counts as failure.
    return !oRecords.empty();
}

}  // namespace

bool ResolveServerAddresses(const std::string& iName, int iPort, bool iDatagram,
                            std::vector<sockaddr_storage>& oRecords) {
    oRecords.clear();
    if (looksDotted(iName)) {
        const uint32_t address = inet_addr(iName.c_str());
        if (address != INADDR_NONE) {
            NET_LOG_MESSAGE(Trace, "Server = ", iName.c_str());
            oRecords.push_back(ipv4Record(address, iPort));
            return true;
        }
    }
    const std::string literal = withoutBrackets(iName);
    // Stands in for the log line when the resolver gives no canonical name.
    std::string canonical_name = iName;
    if (literal.find(':') != std::string::npos) {
        // A text with a colon is an IPv6 address or nothing: it is never a name to look up.
        if (!lookUp(literal, AI_NUMERICHOST, AF_INET6, iDatagram, iPort, oRecords, canonical_name))
            return false;
        NET_LOG_MESSAGE(Trace, "Server = ", iName.c_str());
        return true;
    }
    if (!lookUp(iName, AI_CANONNAME, AF_UNSPEC, iDatagram, iPort, oRecords, canonical_name)) return false;
    NET_LOG_MESSAGE(Trace, "Server = ", canonical_name.c_str());
    return true;
}

std::string CertificateNameOf(const std::string& iName) {
    const std::string literal = withoutBrackets(iName);
    if (literal.find(':') == std::string::npos) return iName;
    // Without a '%', find gives npos and substr keeps the whole literal.
    return literal.substr(0, literal.find('%'));
}

std::string TriedAddressesText(const std::vector<sockaddr_storage>& iRecords) {
    std::string text;
    for (const sockaddr_storage& record : iRecords) text += (text.empty() ? "" : ", ") + PeerText(record);
    return text;
}
