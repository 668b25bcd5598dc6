/*
 * Decides whether a peer on an emulated connection is let in, by comparing its effective user with
 * this process's. Both checks look at the slot's any_local_user flag first, then at the
 * credentials the kernel holds for the descriptor, and write a warning before they return an
 * error. AllowEveryLocalUser sets the flag for one socket, under the same slot lock the checks
 * read it with.
 */
#include "LocalPeerCheck.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "CallGate.h"
#include "LocalEndpointNames.h"
#include "PlatformRecord.h"
#include "Strings.h"
#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {
namespace Detail {

namespace {

// The effective user the kernel recorded for the peer when it connected or
// began to listen; false when it cannot say.
bool peerUser(int fd, uid_t* oUser) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // An answer of another size counts as no answer, so a partly filled record is not used.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return false;
    *oUser = credentials.uid;
    return true;
}

bool everyUser(SocketSlot& slot) {
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.any_local_user;
}

// A peer whose user cannot be read is refused too: the check exists for
// the peers it cannot vouch for.
bool sameUser(int fd, uid_t* oPeer) {
    *oPeer = static_cast<uid_t>(-1);
    // If the read fails, *oPeer keeps the -1 set above, which the warning prints as 4294967295
    // where long has 64 bits.
    return peerUser(fd, oPeer) && *oPeer == ::geteuid();
}

void warn(const std::string& text) {
    KorLog::WritePlatformRecord("Network Classes", "Warning", KorBase::MultiByteToWideChar(text, false),
                                "LocalPeerCheck");
}

std::string boundName(SocketSlot& slot) {
    char record[20];
    {
        // Only the copy is made under the slot lock; the name is built afterwards, so the slot
        // lock is not held while NameOfRecord takes the IPX address lock.
        std::lock_guard<std::mutex> guard(slot.lock);
        std::memcpy(record, slot.local_address, sizeof record);
    }
    UnixName name;
    if (NameOfRecord(slot.kind.family, record, &name) != 0) return std::string();
    return DisplayName(name);
}

}  // namespace

int CheckAcceptedPeer(SocketSlot& listener, int fd) {
    uid_t peer;
    // peer is set only when sameUser runs, and the warning is reached only after it has run and
    // returned false.
    if (everyUser(listener) || sameUser(fd, &peer)) return 0;
    warn("emulated endpoint " + boundName(listener) + ": refused a client of user " +
         std::to_string(static_cast<long>(peer)) + " (the server runs as user " +
         std::to_string(static_cast<long>(::geteuid())) + ")");
    return WSAECONNRESET;
}

int CheckConnectedPeer(SocketSlot& socket, int fd, const std::string& iEndpoint) {
    uid_t peer;
    if (everyUser(socket) || sameUser(fd, &peer)) return 0;
    // Names the endpoint being connected to, which the caller passes in because this socket's own
    // record holds its local address.
    warn("emulated endpoint " + iEndpoint + " is held by user " + std::to_string(static_cast<long>(peer)) +
         ", not this process's user " + std::to_string(static_cast<long>(::geteuid())) + ": not connecting");
    return WSAECONNREFUSED;
}

}  // namespace Detail

int AllowEveryLocalUser(SOCKET s, bool iEveryUser) {
    if (!Detail::CheckStarted()) return SOCKET_ERROR;
    Detail::SocketUse use(s);
    if (!use) return Detail::Fail(WSAENOTSOCK);
    if (!use->kind.IsEmulated()) return Detail::Fail(WSAEINVAL);
    std::lock_guard<std::mutex> guard(use->lock);
    // Counts for checks made from now on; a peer already let in or refused is not looked at again
    // here.
    use->any_local_user = iEveryUser;
    return 0;
}

}  // namespace WinSock
