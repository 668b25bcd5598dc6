// Internal: whether the peer of an emulated connection runs as this process's user, from the kernel's
// credentials.
#pragma once

#include "SocketTable.h"

namespace WinSock {
namespace Detail {

// For a socket just accepted from listener, or one just connected: 0 when
// the listener or socket lets every user in or the peer is of the same
// effective user, else the Windows error for the call to fail with, after
// a Warning record that names the endpoint (iEndpoint, as `ss` shows it) and
// the peer's user. The descriptor is left to the caller.
int CheckAcceptedPeer(SocketSlot& listener, int fd);
int CheckConnectedPeer(SocketSlot& socket, int fd, const std::string& iEndpoint);

}  // namespace Detail
}  // namespace WinSock
