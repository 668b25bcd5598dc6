// Public: who is at the other end of a connection, for the r7net face.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZELNetPeer.h"

namespace r7net {

// The address family of an endpoint.
enum class AddressFamily : int {
    Unknown = ZEL_PEER_FAMILY_UNKNOWN,
    Ipv4 = ZEL_PEER_FAMILY_INET,
    Ipv6 = ZEL_PEER_FAMILY_INET6,
    Ipx = ZEL_PEER_FAMILY_IPX,
    NetBios = ZEL_PEER_FAMILY_NETBIOS,
};

// An address and port in the family's own text form (see ZELNetPeer):
// "127.0.0.1" and 4711, "::1", the 20 hexadecimal digits of an IPX network
// and node with its socket number, a NetBIOS name with its last byte.
struct Endpoint {
    // Unknown for an empty view or a record the face cannot read.
    AddressFamily family = AddressFamily::Unknown;
    // In the family's text form.
    std::string address;
    // Host byte order.
    std::uint16_t port = 0;

    // "127.0.0.1:4711", "[::1]:4711", "00000000000000000001:16384",
    // "ZEL JOV SERVER#136"; empty for an unknown family.
    std::string ToString() const {
        switch (family) {
            case AddressFamily::Unknown:
                return std::string();
            case AddressFamily::Ipv6:
                return "[" + address + "]:" + std::to_string(port);
            case AddressFamily::NetBios:
                return address + "#" + std::to_string(port);
            default:
                return address + ":" + std::to_string(port);
        }
    }
};

// The certificate a TLS peer presented.
struct Certificate {
    // One line, "CN=client,O=Example".
    std::string subject;
    // The subject alternative names: DNS names, and IP addresses as text.
    std::vector<std::string> names;
    // Verified against the trusted authorities in the handshake. A server
    // refuses a client whose certificate fails when it has a ca_file, and a
    // client refuses such a server, so false is rare on a live connection.
    bool verified = false;
};

// Who is at the other end: where, and under TLS, who by certificate.
struct PeerInfo {
    // The peer's address and port.
    Endpoint endpoint;
    // The connection speaks TLS.
    bool tls = false;
    // Under TLS, when the peer presented one (a server always does; a
    // client when the server has a ca_file).
    std::optional<Certificate> certificate;
};

}  // namespace r7net
