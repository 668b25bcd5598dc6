// The peer of a connection as a host reads it: family, address text, port in host order, certificate.
#include "ZELNetPeer.h"

#include <cstring>

#include "IpAddress.h"
#include "TlsSession.h"
#include "WinSock.h"
#include "ZELNetConnection.h"
#include "ZELNetProtocol.h"

namespace {

// Large enough for every record the sockets layer reports.
union PeerRecord {
    sockaddr_storage stored;
    SOCKADDR_IPX ipx;
    SOCKADDR_NB nb;
    char bytes[sizeof(sockaddr_storage)];
};

std::string hexDigits(const char* iBytes, int iCount) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < iCount; ++i) {
        const auto byte = static_cast<unsigned char>(iBytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// iLength: how many bytes of the record are real; a record cut to 16 bytes
// holds twelve characters of a NetBIOS name and not its port byte.
void describe(const PeerRecord& iRecord, int iLength, ZELNetPeer& oPeer) {
    short family = 0;
    std::memcpy(&family, iRecord.bytes, sizeof family);
    IpAddress address;
    uint16_t port = 0;
    if (IpAddressOfRecord(reinterpret_cast<const sockaddr*>(&iRecord), address, port)) {
        // An IPv4 peer of a dual-stack socket is named as IPv4, as the records name it.
        oPeer.family = address.v6 ? ZEL_PEER_FAMILY_INET6 : ZEL_PEER_FAMILY_INET;
        oPeer.address = IpAddressText(address);
        oPeer.port = port;
    } else if (family == AF_IPX) {
        oPeer.family = ZEL_PEER_FAMILY_IPX;
        oPeer.address = hexDigits(iRecord.ipx.sa_netnum, 4) + hexDigits(iRecord.ipx.sa_nodenum, 6);
        // The socket number travels in host byte order (the server binds it so).
        oPeer.port = iRecord.ipx.sa_socket;
    } else if (family == AF_NETBIOS) {
        oPeer.family = ZEL_PEER_FAMILY_NETBIOS;
        const int held = iLength - static_cast<int>(offsetof(SOCKADDR_NB, snb_name));
        const int characters =
            held < WinSock::NETBIOS_NAME_LENGTH - 1 ? held : WinSock::NETBIOS_NAME_LENGTH - 1;
        std::string name(iRecord.nb.snb_name, static_cast<size_t>(characters > 0 ? characters : 0));
        name.erase(name.find_last_not_of(' ') + 1);
        oPeer.address = name;
        if (held >= WinSock::NETBIOS_NAME_LENGTH)
            oPeer.port = static_cast<unsigned char>(iRecord.nb.snb_name[WinSock::NETBIOS_NAME_LENGTH - 1]);
    }
}

}  // namespace

int ZELNetGetPeer(ZELChannel* iChannel, ZELNetPeer& oPeer) {
    oPeer = ZELNetPeer();
    if (iChannel == nullptr) return E_POINTER;
    auto* connection = dynamic_cast<ZELNetConnection*>(iChannel);
    if (connection == nullptr) return E_FAIL;
    PeerRecord record;
    std::memset(&record, 0, sizeof record);
    int length = static_cast<int>(sizeof record);
    // A datagram connection's peer is the last sender, which only it knows.
    const bool asked =
        !ZELIsDatagramProtocol(connection->GetProtocol()) && connection->IsConnected() &&
        getpeername(connection->getNetHandle(), reinterpret_cast<sockaddr*>(&record), &length) == 0;
    if (!asked) {
        record.stored = connection->peerAddress();
        length = static_cast<int>(sizeof record.stored);
    }
    describe(record, length, oPeer);
    if (TlsSession* session = connection->tlsSession()) {
        oPeer.tls = true;
        const TlsSession::PeerCertificate certificate = session->peerCertificate();
        oPeer.certificate_present = certificate.present;
        oPeer.certificate_verified = certificate.verified;
        oPeer.certificate_subject = certificate.subject;
        oPeer.certificate_names = certificate.names;
    }
    return 0;
}
