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
    // Whatever gets past the two returns above is a bad header, so it is counted once here and the
    // switch only picks the wording of the record.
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

// The header read whole; ioPeer becomes the client it names, as a record
// of the family it has. ioLocal: the balancer's own connection (a LOCAL or
// UNKNOWN header).
HeaderVerdict judgeHeader(AccessPolicy& ioPolicy, const ProxyHeader& iHeader, const std::string& iBalancer,
                          sockaddr_storage& ioPeer, bool& oLocal) {
    oLocal = iHeader.source == ProxyHeader::Source::None;
    if (iHeader.source == ProxyHeader::Source::Other) {
        // The address rules and the host's peer text know IP addresses only.
        ioPolicy.countBadProxyHeader();
        NET_LOG_MESSAGE(
            Error,
            "ZELNetReactor: connection from the balancer %1 closed: its PROXY header names a client "
            "that is neither IPv4 nor IPv6",
            iBalancer);
        return HeaderVerdict::Refuse;
    }
    if (oLocal) return HeaderVerdict::Keep;
    ioPeer = SocketRecordOf(iHeader.address, iHeader.port, iHeader.address.v6 ? AF_INET6 : AF_INET);
    NET_LOG_MESSAGE(Trace, "ZELNetReactor: connection from %1 port %2 through the balancer %3",
                    IpAddressText(iHeader.address), static_cast<unsigned int>(iHeader.port), iBalancer);
    return HeaderVerdict::Keep;
}

// The client, direct or named by a header: in AllowedPeers (a balancer's
// own connection is let in by its listing) and within the limits.
bool admitClient(AccessPolicy& ioPolicy, const sockaddr_storage& iPeer, bool iLocal, Admission& ioAdmission) {
    const IpAddress peer = ruleAddress(iPeer);
    ioAdmission.peer = peer;
    if (!iLocal && !ioPolicy.allows(peer, false)) return false;
    return ioPolicy.admit(peer, true, ioAdmission.ticket);
}

}  // namespace

bool AdmitAcceptedPeer(AccessPolicy& ioPolicy, SOCKET iSocket, bool iInet, sockaddr_storage& ioPeer,
                       Admission& ioAdmission, int64_t iNowMs) {
    bool admitted;
    if (!iInet) {
        admitted = ioPolicy.admit(IpAddress(), false, ioAdmission.ticket);
    } else if (ioPolicy.expectsProxyHeader(ruleAddress(ioPeer))) {
        ioAdmission.header.reset(new ProxyHeaderProgress());
        ioAdmission.header_deadline_ms = iNowMs + kProxyHeaderWaitMs;
        admitted = true;
    } else {
        // Its first bytes may not be there yet: they are looked at when they are.
        ioAdmission.check_first_bytes = ioPolicy.hasProxies();
        admitted = admitClient(ioPolicy, ioPeer, false, ioAdmission);
    }
    if (!admitted) WinSock::closesocket(iSocket);
    return admitted;
}

HeaderStep ContinueAdmission(AccessPolicy& ioPolicy, SOCKET iSocket, bool iReadable, int64_t iNowMs,
                             sockaddr_storage& ioPeer, Admission& ioAdmission) {
    if (!ioAdmission.header) return HeaderStep::Admitted;
    ProxyHeader header;
    ProxyHeaderRead read =
        iReadable ? ContinueProxyHeader(iSocket, *ioAdmission.header, header) : ProxyHeaderRead::Pending;
    if (read == ProxyHeaderRead::Pending) {
        if (iNowMs < ioAdmission.header_deadline_ms) return HeaderStep::Pending;
        read = ProxyHeaderRead::TimedOut;
    }
    ioAdmission.header.reset();
    const std::string balancer = IpAddressText(ruleAddress(ioPeer));
    bool local = false;
    if (judgeHeaderRead(ioPolicy, read, balancer) == HeaderVerdict::Refuse ||
        judgeHeader(ioPolicy, header, balancer, ioPeer, local) == HeaderVerdict::Refuse ||
        !admitClient(ioPolicy, ioPeer, local, ioAdmission))
        return HeaderStep::Refused;
    return HeaderStep::Admitted;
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
