// Address texts and name resolution.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "CallGate.h"
#include "HostsFile.h"
#include "InetAddress.h"
#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {

namespace {

// gethostbyname copies at most this many addresses and drops the rest; address_list has one slot
// more for its closing null.
constexpr int kMaxAddresses = 35;

// One thread's gethostbyname result, valid until its next call.
struct HostEntry {
    // The pointers in `entry` and `address_list` lead into this same object, so a copied or moved
    // HostEntry would still point at the old one.
    std::string name;
    // One null pointer makes an alias list that is already at its end: no aliases are reported.
    char* aliases[1] = {nullptr};
    in_addr addresses[kMaxAddresses] = {};
    char* address_list[kMaxAddresses + 1] = {};
    hostent entry{};
};

// One link of a getaddrinfo list with the record and name it points to;
// `link` comes first, so freeaddrinfo finds the block from it.
struct ResultNode {
    addrinfo link;
    // ai_addr points here, so the address lives and dies with its node and needs no release of its
    // own.
    sockaddr_storage record;
    // A separate block owned by the node. MakeList fills it on the first node at most; elsewhere
    // it stays null, which delete[] accepts.
    char* canonical_name;
};

// EAI_SYSTEM leaves the real cause in errno, so this has to be called straight after the resolver
// call, before anything else can change errno.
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
        case EAI_FAMILY:
            return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE:
            return WSAESOCKTNOSUPPORT;
        case EAI_SERVICE:
            return WSATYPE_NOT_FOUND;
        case EAI_BADFLAGS:
            return WSAEINVAL;
        case EAI_MEMORY:
            return WSA_NOT_ENOUGH_MEMORY;
        case EAI_OVERFLOW:
            return WSAEFAULT;
        case EAI_SYSTEM:
            return Detail::WsaErrorFromErrno(errno);
        default:
            return WSANO_RECOVERY;
    }
}

// The error, also as the last error, as Windows' resolver calls report both.
int Failed(int wsa_error) {
    Detail::Fail(wsa_error);
    return wsa_error;
}

struct FlagPair {
    int windows;
    int linux_flag;
};

constexpr FlagPair kAddressFlags[] = {
    {Num::AiPassive, AI_PASSIVE},
    {Num::AiCanonname, AI_CANONNAME},
    {Num::AiNumerichost, AI_NUMERICHOST},
    {Num::AiNumericserv, AI_NUMERICSERV},
    {Num::AiAll, AI_ALL},
    {Num::AiAddrconfig, AI_ADDRCONFIG},
    {Num::AiV4mapped, AI_V4MAPPED},
};

constexpr FlagPair kNameFlags[] = {
    {Num::NiNofqdn, NI_NOFQDN},     {Num::NiNumerichost, NI_NUMERICHOST},
    {Num::NiNamereqd, NI_NAMEREQD}, {Num::NiNumericserv, NI_NUMERICSERV},
    {Num::NiDgram, NI_DGRAM},
};

// 0 and the Linux flags, or WSAEINVAL for a flag the table lacks.
template <size_t N>
int LinuxFlags(int windows, const FlagPair (&table)[N], int* linux_flags) {
    *linux_flags = 0;
    for (const FlagPair& pair : table) {
        // Each known flag is cleared from `windows` once translated, so what is left at the end is
        // what the table lacks. AiPassive with one unknown bit sets AI_PASSIVE, leaves that bit
        // over and returns WSAEINVAL. The output may then be partly filled and must not be used.
        if ((windows & pair.windows) == 0) continue;
        *linux_flags |= pair.linux_flag;
        windows &= ~pair.windows;
    }
    return windows == 0 ? 0 : WSAEINVAL;
}

// On an unknown family the output is left untouched; LinuxHints has zeroed it beforehand.
int LinuxFamily(int windows_family, int* linux_family) {
    switch (windows_family) {
        case Num::AfUnspec:
            *linux_family = AF_UNSPEC;
            return 0;
        case Num::AfInet:
            *linux_family = AF_INET;
            return 0;
        case Num::AfInet6:
            *linux_family = AF_INET6;
            return 0;
        default:
            return WSAEAFNOSUPPORT;
    }
}

int LinuxSocketType(int windows_type, int* linux_type) {
    switch (windows_type) {
        // 0 is a valid hint meaning any type, and it later decides whether results are merged in
        // AddOnce.
        case 0:
            *linux_type = 0;
            return 0;
        case Num::SockStream:
            *linux_type = SOCK_STREAM;
            return 0;
        case Num::SockDgram:
            *linux_type = SOCK_DGRAM;
            return 0;
        case Num::SockRaw:
            *linux_type = SOCK_RAW;
            return 0;
        default:
            return WSAESOCKTNOSUPPORT;
    }
}

int WindowsSocketType(int linux_type) {
    if (linux_type == SOCK_STREAM) return Num::SockStream;
    if (linux_type == SOCK_DGRAM) return Num::SockDgram;
    if (linux_type == SOCK_RAW) return Num::SockRaw;
    // Found carries 0 when the hints named no type, so the Windows list then shows 0 as well.
    return 0;
}

// The Windows hints in Linux terms: 0 or the error.
int LinuxHints(const addrinfo* hints, ::addrinfo* out) {
    *out = ::addrinfo{};
    // Null hints become a zeroed record: any family, any type, no flags. The system resolver still
    // receives a pointer to it, so glibc does not add the flags it assumes for a null pointer.
    if (hints == nullptr) return 0;
    // The first error wins: each later step runs only while `error` is 0.
    int error = LinuxFamily(hints->ai_family, &out->ai_family);
    if (error == 0) error = LinuxSocketType(hints->ai_socktype, &out->ai_socktype);
    if (error == 0) error = LinuxFlags(hints->ai_flags, kAddressFlags, &out->ai_flags);
    // Protocol numbers are the same on both systems, so this one needs no table.
    out->ai_protocol = hints->ai_protocol;
    return error;
}

// One address, with the type and protocol it was found for.
struct Found {
    ::sockaddr_storage address;
    int linux_type;
    int protocol;
};

// Linux gives one result per socket type when the hints name none; Windows
// gives each address once.
void AddOnce(std::vector<Found>* ioFound, const Found& iFound, bool iTypeGiven) {
    if (!iTypeGiven) {
        const size_t length =
            iFound.address.ss_family == AF_INET6 ? sizeof(::sockaddr_in6) : sizeof(::sockaddr_in);
        for (const Found& kept : *ioFound)
            if (std::memcmp(&kept.address, &iFound.address, length) == 0) return;
    }
    ioFound->push_back(iFound);
}

// The system resolver's answer: 0 or the error.
int ResolveBySystem(const char* node, const char* service, const ::addrinfo& hints,
                    std::vector<Found>* oFound, std::string* oCanonicalName) {
    ::addrinfo* list = nullptr;
    const int eai = ::getaddrinfo(node, service, &hints, &list);
    if (eai != 0) return ResolverError(eai);
    // The system puts the canonical name on the first item only, and only when asked. Otherwise
    // the caller's value stays, which getaddrinfo has preset to the node's own text.
    if (list->ai_canonname != nullptr) *oCanonicalName = list->ai_canonname;
    for (const ::addrinfo* item = list; item != nullptr; item = item->ai_next) {
        // The rest of the code tells just these two families apart, so others are dropped here.
        if (item->ai_family != AF_INET && item->ai_family != AF_INET6) continue;
        Found found{};
        std::memcpy(&found.address, item->ai_addr, item->ai_addrlen);
        // Without a type hint one entry stands for several socket types, so type and protocol are
        // both reported as 0 rather than those of whichever result came first.
        found.linux_type = hints.ai_socktype != 0 ? item->ai_socktype : 0;
        found.protocol = hints.ai_socktype != 0 ? item->ai_protocol : 0;
        AddOnce(oFound, found, hints.ai_socktype != 0);
    }
    ::freeaddrinfo(list);
    // Success therefore means at least one entry, which MakeList and the port look-up in
    // ResolveByHostsFile rely on.
    return oFound->empty() ? WSAHOST_NOT_FOUND : 0;
}

// A name from the hosts file of R7NET_HOSTS_FILE; a literal and a missing
// node go to the system, which then converts without a look-up.
int ResolveByHostsFile(const std::string& path, const char* node, const char* service,
                       const ::addrinfo& hints, std::vector<Found>* oFound, std::string* oCanonicalName) {
    ::addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    const int as_literal = ResolveBySystem(node, service, numeric, oFound, oCanonicalName);
    // Success, an error of another kind, a null node, or a caller who wants literals only: in
    // these cases the first answer is final and the file is not read.
    if (node == nullptr || as_literal != WSAHOST_NOT_FOUND || (hints.ai_flags & AI_NUMERICHOST) != 0)
        return as_literal;
    // Kept in network order from the system's record to the results, so it is never swapped; 0
    // when no service was asked for.
    in_port_t port = 0;
    if (service != nullptr) {
        // The port of the service, as the system finds it for the any address.
        ::addrinfo service_hints{};
        // The port does not depend on the address family, and asking for IPv4 alone makes the
        // sockaddr_in read of the answer below correct. The socket type is passed on because a
        // service can have different TCP and UDP ports.
        service_hints.ai_family = AF_INET;
        service_hints.ai_socktype = hints.ai_socktype;
        service_hints.ai_flags = AI_PASSIVE | (hints.ai_flags & AI_NUMERICSERV);
        std::vector<Found> wildcard;
        std::string unused;
        const int service_error = ResolveBySystem(nullptr, service, service_hints, &wildcard, &unused);
        if (service_error != 0) return service_error;
        port = reinterpret_cast<const ::sockaddr_in&>(wildcard.front().address).sin_port;
    }
    std::vector<Detail::HostsAddress> addresses;
    if (!Detail::LookUpHostsFile(path, node, hints.ai_family, &addresses, oCanonicalName))
        return WSAHOST_NOT_FOUND;
    for (const Detail::HostsAddress& address : addresses) {
        Found found{};
        found.address = address.address;
        if (found.address.ss_family == AF_INET6)
            reinterpret_cast<::sockaddr_in6&>(found.address).sin6_port = port;
        else
            reinterpret_cast<::sockaddr_in&>(found.address).sin_port = port;
        found.linux_type = hints.ai_socktype;
        found.protocol = hints.ai_protocol;
        oFound->push_back(found);
    }
    return 0;
}

// The Windows list of what was found; null when memory is refused.
addrinfo* MakeList(const std::vector<Found>& found, const std::string& canonical_name, bool want_name) {
    // An empty `found` also gives null, which getaddrinfo reports as refused memory, so a resolver
    // must return an error rather than 0 with nothing found.
    addrinfo* head = nullptr;
    // `tail` is the address of the pointer to fill next: first `head`, then the last node's
    // ai_next. This keeps the order of `found` without a special case for the first node.
    addrinfo** tail = &head;
    for (const Found& item : found) {
        // The braces zero the node, so the list ends properly after each append and freeaddrinfo
        // can release a half-built one.
        auto* node = new (std::nothrow) ResultNode{};
        if (node == nullptr) {
            freeaddrinfo(head);
            return nullptr;
        }
        // Goes in as the room in the record and is then used as the length of the converted
        // address.
        int length = static_cast<int>(sizeof node->record);
        Detail::InetFromLinux(reinterpret_cast<const ::sockaddr*>(&item.address),
                              reinterpret_cast<sockaddr*>(&node->record), &length);
        node->link.ai_family = item.address.ss_family == AF_INET6 ? Num::AfInet6 : Num::AfInet;
        node->link.ai_socktype = WindowsSocketType(item.linux_type);
        node->link.ai_protocol = item.protocol;
        node->link.ai_addrlen = static_cast<size_t>(length);
        node->link.ai_addr = reinterpret_cast<sockaddr*>(&node->record);
        // `head` is still null only for the first item, so the name goes on that node alone; the
        // test must stay ahead of the line that links the node.
        if (want_name && head == nullptr) {
            node->canonical_name = new (std::nothrow) char[canonical_name.size() + 1];
            // A refused name does not fail the list: ai_canonname stays null, and gethostbyname
            // falls back to the name it was given.
            if (node->canonical_name != nullptr) {
                std::memcpy(node->canonical_name, canonical_name.c_str(), canonical_name.size() + 1);
                node->link.ai_canonname = node->canonical_name;
            }
        }
        *tail = &node->link;
        tail = &node->link.ai_next;
    }
    return head;
}

// The record's Linux form, for getnameinfo: 0 or the error.
int RecordToLinux(const sockaddr* name, int namelen, Detail::LinuxInetAddress* out) {
    // At least the two bytes of the family must be there before they are read.
    if (name == nullptr || namelen < static_cast<int>(sizeof(short))) return WSAEFAULT;
    short family;
    std::memcpy(&family, name, sizeof family);
    if (family != Num::AfInet && family != Num::AfInet6) return WSAEAFNOSUPPORT;
    return Detail::InetToLinux(name, namelen,
                               family == Num::AfInet6 ? Detail::Family::Inet6 : Detail::Family::Inet, out);
}

int CopyText(const std::string& text, char* buffer, u_long size) {
    // The size counts the closing zero: "host" needs 5 bytes. A text that does not fit is refused
    // whole, not cut.
    if (text.size() + 1 > size) return WSAEFAULT;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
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
    // Network order puts the first number in the lowest byte in memory, so the bytes are printed
    // as they lie, without a swap.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in.s_addr);
    // By hand rather than through the formatter: a datagram server's host
    // may ask for its sender's text on every datagram.
    char* at = text;
    for (int i = 0; i < 4; ++i) {
        if (i != 0) *at++ = '.';
        at = std::to_chars(at, text + sizeof text, bytes[i]).ptr;
    }
    *at = '\0';
    return text;
}

int inet_pton(int family, const char* src, void* dst) {
    if (family != Num::AfInet && family != Num::AfInet6) return Detail::Fail(WSAEAFNOSUPPORT);
    if (src == nullptr || dst == nullptr) return Detail::Fail(WSAEFAULT);
    // An unreadable text gives 0 and sets no error here; the failures above go through
    // Detail::Fail.
    return ::inet_pton(family == Num::AfInet ? AF_INET : AF_INET6, src, dst) == 1 ? 1 : 0;
}

const char* inet_ntop(int family, const void* src, char* dst, size_t size) {
    if (family != Num::AfInet && family != Num::AfInet6) {
        Detail::Fail(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (src == nullptr || dst == nullptr) {
        Detail::Fail(WSAEFAULT);
        return nullptr;
    }
    if (::inet_ntop(family == Num::AfInet ? AF_INET : AF_INET6, src, dst, static_cast<socklen_t>(size)) ==
        nullptr) {
        Detail::Fail(WSAEINVAL);
        return nullptr;
    }
    return dst;
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    // The resolver calls return the error code itself rather than SOCKET_ERROR, so the code is
    // fetched from the last error.
    if (!Detail::CheckStarted()) return WSAGetLastError();
    if (result == nullptr) return Failed(WSAEINVAL);
    *result = nullptr;
    if (node == nullptr && service == nullptr) return Failed(WSAHOST_NOT_FOUND);
    ::addrinfo linux_hints;
    int error = LinuxHints(hints, &linux_hints);
    if (error != 0) return Failed(error);
    std::vector<Found> found;
    std::string canonical_name = node != nullptr ? node : "";
    const std::string hosts_file = Detail::HostsFilePath();
    // An empty path means no hosts file is set, and the system resolver answers alone.
    error = hosts_file.empty()
                ? ResolveBySystem(node, service, linux_hints, &found, &canonical_name)
                : ResolveByHostsFile(hosts_file, node, service, linux_hints, &found, &canonical_name);
    if (error != 0) return Failed(error);
    *result = MakeList(found, canonical_name, (linux_hints.ai_flags & AI_CANONNAME) != 0);
    return *result == nullptr ? Failed(WSA_NOT_ENOUGH_MEMORY) : 0;
}

void freeaddrinfo(addrinfo* list) {
    while (list != nullptr) {
        // Valid only for nodes made by MakeList; a list from the system's own getaddrinfo has
        // another layout and another owner.
        auto* node = reinterpret_cast<ResultNode*>(list);
        // Read before the node that holds it is deleted.
        list = list->ai_next;
        delete[] node->canonical_name;
        delete node;
    }
}

int getnameinfo(const sockaddr* name, int namelen, char* host, u_long hostlen, char* serv, u_long servlen,
                int flags) {
    if (!Detail::CheckStarted()) return WSAGetLastError();
    Detail::LinuxInetAddress address;
    int error = RecordToLinux(name, namelen, &address);
    int linux_flags = 0;
    if (error == 0) error = LinuxFlags(flags, kNameFlags, &linux_flags);
    // Buffer and length must agree: a null buffer needs length 0, and a given buffer needs a
    // length above 0. The service pair follows the same rule.
    if (error == 0 && (host == nullptr ? hostlen != 0 : hostlen == 0)) error = WSAEFAULT;
    if (error == 0 && (serv == nullptr ? servlen != 0 : servlen == 0)) error = WSAEFAULT;
    if (error != 0) return Failed(error);
    const std::string hosts_file = Detail::HostsFilePath();
    bool named = false;
    if (host != nullptr && !hosts_file.empty() && (flags & Num::NiNumerichost) == 0) {
        // The tests' names come from their file; the system's resolver is never asked.
        std::string found;
        if (Detail::NameInHostsFile(hosts_file, address.Get(), &found)) {
            error = CopyText(found, host, hostlen);
            if (error != 0) return Failed(error);
            named = true;
        } else if ((flags & Num::NiNamereqd) != 0) {
            return Failed(WSAHOST_NOT_FOUND);
        }
        // An address absent from the file is written as digits by the system. NI_NAMEREQD is
        // removed because that demand has been settled above, and it would contradict the numeric
        // form.
        linux_flags = (linux_flags | NI_NUMERICHOST) & ~NI_NAMEREQD;
    }
    // When the file supplied the name, the host is passed as null so that the system fills in the
    // service alone and leaves the copied name intact.
    const int eai = ::getnameinfo(address.Get(), address.length, named ? nullptr : host,
                                  named ? 0 : static_cast<socklen_t>(hostlen), serv,
                                  static_cast<socklen_t>(servlen), linux_flags);
    return eai == 0 ? 0 : Failed(ResolverError(eai));
}

hostent* gethostbyname(const char* name) {
    if (!Detail::CheckStarted()) return nullptr;
    if (name == nullptr) {
        Detail::Fail(WSAEFAULT);
        return nullptr;
    }
    addrinfo hints{};
    // IPv4 only: each record is copied below as a sockaddr_in, and h_length promises 4-byte
    // addresses.
    hints.ai_family = Num::AfInet;
    // Naming one type keeps the system from listing each address once per socket type.
    hints.ai_socktype = Num::SockStream;
    hints.ai_flags = Num::AiCanonname;
    addrinfo* found = nullptr;
    // getaddrinfo has already set the last error. As `host` is not touched until after this, a
    // failed call leaves the thread's previous result intact.
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return nullptr;
    thread_local HostEntry host;
    host.name = found->ai_canonname != nullptr ? found->ai_canonname : name;
    int count = 0;
    for (const addrinfo* item = found; item != nullptr && count < kMaxAddresses; item = item->ai_next) {
        sockaddr_in address;
        std::memcpy(&address, item->ai_addr, sizeof address);
        host.addresses[count] = address.sin_addr;
        host.address_list[count] = reinterpret_cast<char*>(&host.addresses[count]);
        ++count;
    }
    // Ends the list and cuts off what an earlier, longer result left: after three addresses and
    // then one, slot 1 is null and the old slot 2 is out of reach. With 35 addresses this is the
    // extra last slot.
    host.address_list[count] = nullptr;
    // Name and addresses have been copied by now, so nothing in `host` points into the freed list.
    freeaddrinfo(found);
    // Taken anew on each call, since assigning the name can move its characters.
    host.entry.h_name = &host.name[0];
    host.entry.h_aliases = host.aliases;
    host.entry.h_addrtype = static_cast<short>(Num::AfInet);
    host.entry.h_length = static_cast<short>(sizeof(in_addr));
    host.entry.h_addr_list = host.address_list;
    return &host.entry;
}

}  // namespace WinSock
