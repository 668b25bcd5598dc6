/*
 * Translates between Windows IPX and NetBIOS address records and abstract Unix-domain names,
 * through which emulated endpoints on one host find each other. NameOfRecord joins a prefix, the
 * family and hex fields into a name, and RecordOfName parses that form back. AutomaticRecord
 * proposes addresses for endpoints that need one chosen. The host's IPX address is shared state
 * under ipx_address_lock, taken from the environment at first use unless SetLocalIpxAddress came
 * earlier.
 */
#include "LocalEndpointNames.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "PlatformRecord.h"
#include "WinSockApi.h"
#include "WinSockTesting.h"

namespace WinSock {

namespace {

constexpr char kDefaultNamespace[] = "r7net";

// Guards the flag and the two arrays below. The flag means the address is settled, by the
// environment, by its default or by SetLocalIpxAddress.
std::mutex ipx_address_lock;
bool ipx_address_read = false;
char local_netnum[4] = {0, 0, 0, 1};
char local_nodenum[6] = {0, 0, 0, 0, 0, 1};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Read once per process, so later changes to the variable have no effect. Two processes meet only
// if their prefixes are equal, since the prefix is part of each name.
const std::string& NamespacePrefix() {
    static const std::string prefix = [] {
        const char* text = std::getenv("R7NET_LOCAL_NAMESPACE");
        return std::string(text != nullptr && *text != '\0' ? text : kDefaultNamespace);
    }();
    return prefix;
}

std::string HexOf(const char* bytes, int count) {
    std::string text;
    char pair[3];
    for (int i = 0; i < count; ++i) {
        // Without the cast, a signed char holding 0x80 would print as ffffff80 and be cut to "ff"
        // by the 3-byte buffer.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
        text += pair;
    }
    return text;
}

// Needs room for length / 2 bytes. Takes digits of either case: "4f" gives 4 * 16 + 15 = 79. On a
// bad digit the bytes before it have already been written.
bool BytesOfHex(const char* text, size_t length, char* bytes) {
    if (length % 2 != 0) return false;
    for (size_t i = 0; i < length; i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i / 2] = static_cast<char>(high * 16 + low);
    }
    return true;
}

// R7NET_IPX_ADDRESS holds 20 hex digits: 8 of the network, 12 of the node.
// Anything else leaves the default in place, with a warning.
void ReadIpxAddressSettingLocked() {
    if (ipx_address_read) return;
    // Set before the text is examined, so a malformed setting is warned about once and not at each
    // look-up.
    ipx_address_read = true;
    const char* text = std::getenv("R7NET_IPX_ADDRESS");
    if (text == nullptr || *text == '\0') return;
    // Decoded into a scratch buffer first, so that a bad digit halfway cannot leave the address
    // half changed.
    char bytes[10];
    if (std::strlen(text) != 20 || !BytesOfHex(text, 20, bytes)) {
        KorLog::WarnAboutSetting("R7NET_IPX_ADDRESS=\"" + std::string(text) +
                                 "\" is not 20 hex digits (8 of the network, 12 of the node); the default "
                                 "00000001000000000001 applies");
        return;
    }
    std::memcpy(local_netnum, bytes, 4);
    std::memcpy(local_nodenum, bytes + 4, 6);
}

// The part of the name after the namespace prefix: "ipx/<socket>" or "nb/<type>/<name>".
std::string EndpointPart(Detail::Family family, const char* record) {
    if (family == Detail::Family::Ipx) {
        SOCKADDR_IPX ipx;
        std::memcpy(&ipx, record, sizeof ipx);
        // The bytes are taken in memory order with no swap: a socket field stored as 40 12 gives
        // "ipx/4012" on any machine.
        return "ipx/" + HexOf(reinterpret_cast<const char*>(&ipx.sa_socket), 2);
    }
    SOCKADDR_NB nb;
    std::memcpy(&nb, record, sizeof nb);
    return "nb/" + HexOf(reinterpret_cast<const char*>(&nb.snb_type), 2) + "/" +
           HexOf(nb.snb_name, NETBIOS_NAME_LENGTH);
}

}  // namespace

namespace Detail {

int RecordSize(Family family) { return family == Family::Ipx ? 14 : 20; }

bool IsThisHost(const char netnum[4], const char nodenum[6]) {
    static const char zeros[6] = {};
    // Both parts must be zero. A zero network with a real node goes on to the comparison below and
    // matches only if the local network is zero too.
    if (std::memcmp(netnum, zeros, 4) == 0 && std::memcmp(nodenum, zeros, 6) == 0) return true;
    std::lock_guard<std::mutex> guard(ipx_address_lock);
    ReadIpxAddressSettingLocked();
    return std::memcmp(netnum, local_netnum, 4) == 0 && std::memcmp(nodenum, local_nodenum, 6) == 0;
}

int NameOfRecord(Family family, const char* record, UnixName* name) {
    if (family == Family::Ipx) {
        SOCKADDR_IPX ipx;
        std::memcpy(&ipx, record, sizeof ipx);
        // Only IPX records carry a host address to check; NetBIOS names are looked up on this host
        // as they are.
        if (!IsThisHost(ipx.sa_netnum, ipx.sa_nodenum)) return WSAENETUNREACH;
    }
    const std::string text = NamespacePrefix() + "/" + EndpointPart(family, record);
    // The extra byte is the leading zero. With Linux's 108-byte sun_path the text may have 107
    // characters; a NetBIOS name uses 41 after the prefix, which leaves 66 for the prefix.
    if (text.size() + 1 > sizeof name->address.sun_path) return WSAENAMETOOLONG;
    name->address = sockaddr_un{};
    name->address.sun_family = AF_UNIX;
    // Starts at index 1: the zero left at index 0 is what makes the address abstract and not a
    // file path.
    std::memcpy(name->address.sun_path + 1, text.data(), text.size());
    // The length must stop at the last character, because in an abstract address trailing zero
    // bytes count as part of the name.
    name->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    return 0;
}

std::string DisplayName(const UnixName& name) {
    const size_t path_offset = offsetof(sockaddr_un, sun_path);
    if (name.length <= path_offset + 1) return std::string();
    return "@" + std::string(name.address.sun_path + 1, name.length - path_offset - 1);
}

bool RecordOfName(Family family, const sockaddr_un& address, socklen_t length, char* record) {
    const size_t path_offset = offsetof(sockaddr_un, sun_path);
    // Turns away unnamed sockets, which have no bytes after the family, and file-system paths,
    // whose first byte is not zero.
    if (length <= path_offset + 1 || address.sun_path[0] != '\0') return false;
    const std::string text(address.sun_path + 1, length - path_offset - 1);
    const std::string head = NamespacePrefix() + (family == Family::Ipx ? "/ipx/" : "/nb/");
    if (text.compare(0, head.size(), head) != 0) return false;
    const std::string rest = text.substr(head.size());
    if (family == Family::Ipx) {
        SOCKADDR_IPX ipx{};
        ipx.sa_family = static_cast<short>(Num::AfIpx);
        if (rest.size() != 4 || !BytesOfHex(rest.data(), 4, reinterpret_cast<char*>(&ipx.sa_socket)))
            return false;
        // The name carries only the socket number, so network and node are filled in with this
        // host's own address.
        GetLocalIpxAddress(ipx.sa_netnum, ipx.sa_nodenum);
        std::memcpy(record, &ipx, sizeof ipx);
        return true;
    }
    SOCKADDR_NB nb{};
    nb.snb_family = static_cast<short>(Num::AfNetbios);
    // The expected rest is 4 digits of type, a slash and 32 digits of name, 37 characters in all.
    // The length test comes first and keeps the later reads within the string.
    if (rest.size() != 4 + 1 + 2 * NETBIOS_NAME_LENGTH || rest[4] != '/' ||
        !BytesOfHex(rest.data(), 4, reinterpret_cast<char*>(&nb.snb_type)) ||
        !BytesOfHex(rest.data() + 5, 2 * NETBIOS_NAME_LENGTH, nb.snb_name))
        return false;
    std::memcpy(record, &nb, sizeof nb);
    return true;
}

void AutomaticRecord(Family family, uint32_t attempt, char* record) {
    // Start at a place of the dynamic range that depends on the process, so
    // that programs on one host rarely try the same numbers first.
    static const uint32_t start = static_cast<uint32_t>(::getpid()) * 7919u;
    // Unsigned wrap-around does no harm, as 2^32 is a multiple of kAutomaticAttempts: attempts 0
    // to 0x3FFF still give each IPX candidate once. For process id 1000 and attempt 0, serial
    // 7919000 leaves remainder 0x1598, so sa_socket becomes 0x5598.
    const uint32_t serial = start + attempt;
    if (family == Family::Ipx) {
        SOCKADDR_IPX ipx{};
        ipx.sa_family = static_cast<short>(Num::AfIpx);
        ipx.sa_socket = static_cast<unsigned short>(0x4000u + serial % kAutomaticAttempts);
        GetLocalIpxAddress(ipx.sa_netnum, ipx.sa_nodenum);
        std::memcpy(record, &ipx, sizeof ipx);
        return;
    }
    SOCKADDR_NB nb{};
    nb.snb_family = static_cast<short>(Num::AfNetbios);
    nb.snb_type = NETBIOS_UNIQUE_NAME;
    char text[NETBIOS_NAME_LENGTH + 1];
    // 3 letters, 8 digits of process id and 4 of serial make 15 characters, so the process id
    // keeps processes apart and the serial keeps attempts apart.
    std::snprintf(text, sizeof text, "R7C%08X%04X", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(serial & 0xFFFFu));
    // Copies those 15 characters and leaves the 16th byte of the name zero, as nb was initialised.
    std::memcpy(nb.snb_name, text, NETBIOS_NAME_LENGTH - 1);
    std::memcpy(record, &nb, sizeof nb);
}

}  // namespace Detail

std::string EmulatedEndpointName(const sockaddr* name, int namelen) {
    // Two bytes are needed to read the family, before the full size for that family can be known.
    if (name == nullptr || namelen < 2) return std::string();
    short record_family;
    std::memcpy(&record_family, name, sizeof record_family);
    Detail::Family family;
    if (record_family == Num::AfIpx)
        family = Detail::Family::Ipx;
    else if (record_family == Num::AfNetbios)
        family = Detail::Family::Netbios;
    else
        return std::string();
    if (namelen < Detail::RecordSize(family)) return std::string();
    char record[20] = {};
    // Bytes beyond the family's record are ignored, so a caller may pass a larger buffer.
    std::memcpy(record, name, static_cast<size_t>(Detail::RecordSize(family)));
    Detail::UnixName unix_name;
    if (Detail::NameOfRecord(family, record, &unix_name) != 0) return std::string();
    return Detail::DisplayName(unix_name);
}

void SetLocalIpxAddress(const char netnum[4], const char nodenum[6]) {
    std::lock_guard<std::mutex> guard(ipx_address_lock);
    // Keeps a later first look-up from replacing this address with the environment's.
    ipx_address_read = true;
    std::memcpy(local_netnum, netnum, 4);
    std::memcpy(local_nodenum, nodenum, 6);
}

void GetLocalIpxAddress(char netnum[4], char nodenum[6]) {
    std::lock_guard<std::mutex> guard(ipx_address_lock);
    ReadIpxAddressSettingLocked();
    std::memcpy(netnum, local_netnum, 4);
    std::memcpy(nodenum, local_nodenum, 6);
}

}  // namespace WinSock
