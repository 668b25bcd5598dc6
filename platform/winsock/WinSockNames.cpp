// Address texts and name resolution.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CallGate.h"
#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {

namespace {

// Addresses past this number are dropped without an error.
constexpr int kMaxAddresses = 35;

// One thread's gethostbyname result, valid until its next call.
struct HostEntry {
    std::string name;
    char* aliases[1] = {nullptr};
    in_addr addresses[kMaxAddresses] = {};
    // One entry more than the addresses, so a full list still ends in null.
    char* address_list[kMaxAddresses + 1] = {};
    hostent entry{};
};

// Codes not named here, such as EAI_MEMORY, count as unrecoverable.
int ResolverError(int eai) {
    switch (eai) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
        case EAI_ADDRFAMILY:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        default:
            return WSANO_RECOVERY;
    }
}

}  // namespace

u_long inet_addr(const char* cp) {
    ::in_addr address{};
    // inet_aton takes the same forms as Windows: a, a.b, a.b.c and a.b.c.d,
    // in decimal, octal or hexadecimal.
    if (cp == nullptr || ::inet_aton(cp, &address) == 0) return 0xFFFFFFFFu;
    return address.s_addr;
}

char* inet_ntoa(in_addr in) {
    thread_local char text[16];
    // Network order keeps the first octet at the lowest address, so reading bytes in memory order
    // needs no swap.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

hostent* gethostbyname(const char* name) {
    if (!Detail::CheckStarted()) return nullptr;
    if (name == nullptr) {
        Detail::Fail(WSAEFAULT);
        return nullptr;
    }
    ::addrinfo hints{};
    // IPv4 only: the cast to sockaddr_in and the fixed h_length below rely on it.
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    ::addrinfo* found = nullptr;
    const int eai = ::getaddrinfo(name, nullptr, &hints, &found);
    if (eai != 0) {
        Detail::Fail(ResolverError(eai));
        return nullptr;
    }
    thread_local HostEntry host;
    // The name is copied because freeaddrinfo releases the canonical name along with the list.
    host.name = found->ai_canonname != nullptr ? found->ai_canonname : name;
    int count = 0;
    for (const ::addrinfo* item = found; item != nullptr && count < kMaxAddresses; item = item->ai_next) {
        const auto* address = reinterpret_cast<const ::sockaddr_in*>(item->ai_addr);
        host.addresses[count].s_addr = address->sin_addr.s_addr;
        host.address_list[count] = reinterpret_cast<char*>(&host.addresses[count]);
        ++count;
    }
    // Ends the list at this call's count: after a result of three addresses, a result of one hides
    // the two stale pointers.
    host.address_list[count] = nullptr;
    ::freeaddrinfo(found);
    // Taken after the assignment above, which may move the string's storage.
    host.entry.h_name = &host.name[0];
    host.entry.h_aliases = host.aliases;
    host.entry.h_addrtype = static_cast<short>(Num::AfInet);
    host.entry.h_length = static_cast<short>(sizeof(in_addr));
    host.entry.h_addr_list = host.address_list;
    return &host.entry;
}

}  // namespace WinSock
