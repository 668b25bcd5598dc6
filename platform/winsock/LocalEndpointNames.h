// Internal: names of the emulated IPX/SPX and NetBIOS endpoints in Linux's abstract Unix-domain namespace.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "SocketTable.h"

namespace WinSock {
namespace Detail {

// An abstract Unix-domain address: a leading zero byte, then the name.
struct UnixName {
    sockaddr_un address{};
    socklen_t length = 0;
};

// Size of the family's address record (14 for IPX, 20 for NetBIOS).
int RecordSize(Family family);

// The abstract name of the endpoint that an address record names, or a
// Windows error: WSAENETUNREACH for an IPX address of another host,
// WSAENAMETOOLONG when the namespace setting leaves no room.
int NameOfRecord(Family family, const char* record, UnixName* name);

// The name as `ss` shows it: '@' for the leading zero byte.
std::string DisplayName(const UnixName& name);

// The address record behind an abstract name of this namespace; false for
// any other name (an unnamed peer, say).
bool RecordOfName(Family family, const sockaddr_un& address, socklen_t length, char* record);

// A record no endpoint of this host uses yet, to try for an automatic name:
// attempt counts 0, 1, 2 ... give different candidates.
void AutomaticRecord(Family family, uint32_t attempt, char* record);
constexpr uint32_t kAutomaticAttempts = 0x4000;

// True when an IPX network and node number name this host: all zeros, or the
// emulated address of this host.
bool IsThisHost(const char netnum[4], const char nodenum[6]);

}  // namespace Detail
}  // namespace WinSock
