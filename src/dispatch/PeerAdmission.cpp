#include "PeerAdmission.h"

#include <string>

#include "IpAddress.h"
#include "NetLog.h"
#include "PeerText.h"
#include "ProxyHeaderReader.h"

namespace {

enum class HeaderVerdict { Keep, Refuse };

// Counted and recorded as each outcome deserves; a health check (closed
// before a byte) is the balancer's routine, not a fault.
HeaderVerdict judgeHeaderRead(AccessPolicy& ioPolicy, ProxyHeaderRead iRead, const std::string& iBalancer) {
    if (iRead == ProxyHeaderRead::Read) return HeaderVerdict::Keep;
    if (iRead == ProxyHeaderRead::Closed) {
        NET_LOG_MESSAGE(Trace, "ZELNetReactor: the balancer %1 closed before a PROXY header (a health check)",
                        iBalancer);
        return HeaderVerdict::Refuse;
    }
    ioPolicy.countBadProxyHeader();
    switch (iRead) {
        case ProxyHeaderRead::TimedOut:
            NET_LOG_MESSAGE(
                Error, "ZELNetReactor: connection from the balancer %1 closed: no PROXY header within %2 ms",
                iBalancer, kProxyHeaderWaitMs);
            break;
        case ProxyHeaderRead::CutShort:
            NET_LOG_MESSAGE(Error,
                            "ZELNetReactor: connection from the balancer %1 closed: PROXY header cut short",
                            iBalancer);
            break;
        case ProxyHeaderRead::Missing:
            NET_LOG_MESSAGE(Error, "ZELNetReactor: connection from the balancer %1 closed: no PROXY header",
                            iBalancer);
            break;
        case ProxyHeaderRead::TooLong:
            NET_LOG_MESSAGE(
                Error,
                "ZELNetReactor: connection from the balancer %1 closed: PROXY header longer than %2 bytes",
                iBalancer, static_cast<unsigned long>(kProxyHeaderMaxBytes));
            break;
        default:
            NET_LOG_MESSAGE(Error,
                            "ZELNetReactor: connection from the balancer %1 closed: malformed PROXY header",
                            iBalancer);
            break;
    }
    return HeaderVerdict::Refuse;
}

// The address the rules judge a record by: an IPv4 peer of a dual-stack socket as IPv4.
IpAddress ruleAddress(const sockaddr_storage& iPeer) {
    IpAddress address;
    uint16_t port = 0;
    IpAddressOfRecord(reinterpret_cast<const sockaddr*>(&iPeer), address, port);
    return address;
}

// The header of a balancer's connection; ioPeer becomes the client it
// names, as a record of the family it has. ioLocal: the balancer's own
// connection (a LOCAL or UNKNOWN header).
HeaderVerdict takeProxyHeader(AccessPolicy& ioPolicy, SOCKET iSocket, sockaddr_storage& ioPeer,
                              bool& oLocal) {
    const std::string balancer = IpAddressText(ruleAddress(ioPeer));
    ProxyHeader header;
    if (judgeHeaderRead(ioPolicy, ReadProxyHeader(iSocket, kProxyHeaderWaitMs, header), balancer) ==
        HeaderVerdict::Refuse)
        return HeaderVerdict::Refuse;
    oLocal = header.source == ProxyHeader::Source::None;
    if (header.source == ProxyHeader::Source::Other) {
        // The address rules and the host's peer text know IP addresses only.
        ioPolicy.countBadProxyHeader();
        NET_LOG_MESSAGE(
            Error,
            "ZELNetReactor: connection from the balancer %1 closed: its PROXY header names a client "
            "that is neither IPv4 nor IPv6",
            balancer);
        return HeaderVerdict::Refuse;
    }
    if (oLocal) return HeaderVerdict::Keep;
    ioPeer = SocketRecordOf(header.address, header.port, header.address.v6 ? AF_INET6 : AF_INET);
    NET_LOG_MESSAGE(Trace, "ZELNetReactor: connection from %1 port %2 through the balancer %3",
                    IpAddressText(header.address), static_cast<unsigned int>(header.port), balancer);
    return HeaderVerdict::Keep;
}

bool admitInet(AccessPolicy& ioPolicy, SOCKET iSocket, sockaddr_storage& ioPeer, Admission& oAdmission) {
    bool local = false;
    if (ioPolicy.expectsProxyHeader(ruleAddress(ioPeer))) {
        if (takeProxyHeader(ioPolicy, iSocket, ioPeer, local) == HeaderVerdict::Refuse) return false;
    } else {
        // Its first bytes may not be there yet: they are looked at when they are.
        oAdmission.check_first_bytes = ioPolicy.hasProxies();
    }
    const IpAddress peer = ruleAddress(ioPeer);
    oAdmission.peer = peer;
    // A balancer's own connection is let in by its listing.
    if (!local && !ioPolicy.allows(peer, false)) return false;
    return ioPolicy.admit(peer, true, oAdmission.ticket);
}

}  // namespace

bool AdmitAcceptedPeer(AccessPolicy& ioPolicy, SOCKET iSocket, bool iInet, sockaddr_storage& ioPeer,
                       Admission& oAdmission) {
    const bool admitted = iInet ? admitInet(ioPolicy, iSocket, ioPeer, oAdmission)
                                : ioPolicy.admit(IpAddress(), false, oAdmission.ticket);
    if (!admitted) WinSock::closesocket(iSocket);
    return admitted;
}

namespace {

bool refuseForgedHeader(AccessPolicy& ioPolicy, const IpAddress& iPeer) {
    // Anyone could claim to speak for a client: only the listed balancers may.
    ioPolicy.countBadProxyHeader();
    NET_LOG_MESSAGE(
        Warning,
        "ZELNetReactor: connection from %1 closed: PROXY header from an address not in ProxyProtocolFrom",
        IpAddressText(iPeer));
    return false;
}

}  // namespace

bool PassesFirstBytes(AccessPolicy& ioPolicy, SOCKET iSocket, const IpAddress& iPeer) {
    return !BeginsWithProxyHeader(iSocket) || refuseForgedHeader(ioPolicy, iPeer);
}

bool PassesFirstBytes(AccessPolicy& ioPolicy, const uint8_t* iFirst, size_t iSize, const IpAddress& iPeer) {
    return !BeginsWithProxySignature(iFirst, iSize) || refuseForgedHeader(ioPolicy, iPeer);
}
