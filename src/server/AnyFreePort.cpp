// A server endpoint on a port nobody uses, and the port it got.
#include <cstring>

#include "IpAddress.h"
#include "NetBiosServerName.h"
#include "ZELNetServerI.h"
#include "ZELNetServerPort.h"

namespace {

// IPX socket numbers below this are the well-known ones.
constexpr int kFirstDynamicIpxSocket = 0x4000;
constexpr int kLastIpxSocket = 0xFFFF;
// A NetBIOS server's port is the last byte of its name; 0 is left out, as
// the clients' port 0 means the default.
constexpr int kFirstNetBiosPort = 1;
constexpr int kLastNetBiosPort = 0xFF;

}  // namespace

// Refused once started, because start() reads the flag to choose the builder. It stays set, so a
// restart picks a port afresh.
bool ZELNetServerI::setAnyFreePort() {
    if (isStarted()) return false;
    any_free_port = true;
    return true;
}

// TCP and UDP bind port 0 and ask the socket which port the system chose. IPX/SPX and NetBIOS have
// a number range scanned by probeEmulatedPort() instead, and buildEndpoint() then binds the number
// found.
int ZELNetServerI::buildEndpointOnAnyFreePort() {
    const int canonical = ZELCanonicalProtocol(protocol_type);
    if (canonical == ZEL_PROTOCOL_IPX_SPX || canonical == ZEL_PROTOCOL_NETBIOS) {
        const bool ipx = canonical == ZEL_PROTOCOL_IPX_SPX;
        // Starts as in use so that the loop runs at least once, and so that a range without a free
        // number reports this status.
        int status = E_ZEL_PORT_IN_USE;
        // Another process may take a probed port before the endpoint binds it: the next one is tried.
        for (int first = ipx ? kFirstDynamicIpxSocket : kFirstNetBiosPort; status == E_ZEL_PORT_IN_USE;) {
            const int free_port = probeEmulatedPort(first, ipx ? kLastIpxSocket : kLastNetBiosPort);
            if (free_port == 0) break;
            port = free_port;
            status = buildEndpoint();
            // If 0x4000 was free when probed but taken before the bind, the scan resumes at
            // 0x4001. After 0xFFFF the start lies beyond the range, the probe returns 0 and the
            // loop ends.
            first = free_port + 1;
        }
        return status;
    }
    // Also drops the port of an earlier run, which would otherwise be asked for again.
    port = 0;
    const int status = buildEndpoint();
    if (status != 0) return status;
    sockaddr_storage bound;
    std::memset(&bound, 0, sizeof bound);
    int length = static_cast<int>(sizeof bound);
    IpAddress address;
    uint16_t chosen = 0;
    // An endpoint whose port cannot be read is closed again, since nobody could be told where to
    // connect.
    if (getsockname(getSocket(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        !IpAddressOfRecord(reinterpret_cast<const sockaddr*>(&bound), address, chosen)) {
        NetLog::FailureCapture::noteSocketError("getsockname()", WSAGetLastError());
        discardListenSocket();
        return E_ZEL_BIND_FAILED;
    }
    port = chosen;
    return 0;
}

// Returns the first number in the inclusive range that binds, or 0 when none does or a socket call
// fails for another reason. The probe socket is closed at once, so the number is not reserved for
// the caller.
int ZELNetServerI::probeEmulatedPort(int iFirst, int iLast) {
    const bool ipx = ZELCanonicalProtocol(protocol_type) == ZEL_PROTOCOL_IPX_SPX;
    for (int candidate = iFirst; candidate <= iLast; ++candidate) {
        SOCKET probe = ipx ? socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX) : socket(AF_NETBIOS, SOCK_SEQPACKET, 0);
        if (probe == INVALID_SOCKET) return 0;
        int result;
        if (ipx) {
            SOCKADDR_IPX address;
            std::memset(&address, 0, sizeof address);
            address.sa_family = AF_IPX;
            address.sa_socket = static_cast<unsigned short>(candidate);
            result = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } else {
            SOCKADDR_NB address;
            std::memset(&address, 0, sizeof address);
            address.snb_family = AF_NETBIOS;
            address.snb_type = NETBIOS_UNIQUE_NAME;
            BuildNetBiosServerName(candidate, address.snb_name);
            result = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        // Read before closesocket(), which may change the last error.
        const int error = result != 0 ? WSAGetLastError() : 0;
        closesocket(probe);
        if (result == 0) return candidate;
        // Only a number in use is worth passing over; another error ends the scan and is noted for
        // the failure record.
        if (error != WinSock::WSAEADDRINUSE) {
            NetLog::FailureCapture::noteSocketError("bind()", error);
            return 0;
        }
    }
    return 0;
}

// E_FAIL covers both a server that is not the library's own and one already started.
int ZELNetSetServerAnyFreePort(ZELNetServer* iServer) {
    if (iServer == nullptr) return E_POINTER;
    auto* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr || !server->setAnyFreePort()) return E_FAIL;
    return 0;
}

// The port is zeroed first, so a failed call leaves 0 in it.
int ZELNetGetServerBoundPort(ZELNetServer* iServer, int& oPort) {
    oPort = 0;
    if (iServer == nullptr) return E_POINTER;
    auto* server = dynamic_cast<ZELNetServerI*>(iServer);
    if (server == nullptr) return E_FAIL;
    oPort = server->boundPort();
    return 0;
}
