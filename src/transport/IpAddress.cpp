#include "IpAddress.h"

#include <cstring>

#include "Ipv4Address.h"

namespace {

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

uint32_t IpAddress::ipv4() const {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

IpAddress IpAddress::fromIpv4(uint32_t iHostOrder) {
    IpAddress address;
    for (int i = 0; i < 4; ++i) address.bytes[i] = static_cast<uint8_t>(iHostOrder >> (24 - 8 * i));
    return address;
}

bool IpAddress::operator==(const IpAddress& iOther) const {
    return v6 == iOther.v6 && std::memcmp(bytes, iOther.bytes, v6 ? 16 : 4) == 0;
}

bool IpAddressOfRecord(const sockaddr* iRecord, IpAddress& oAddress, uint16_t& oPort) {
    short family;
    std::memcpy(&family, iRecord, sizeof family);
    oAddress = IpAddress();
    if (family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, iRecord, sizeof in);
        std::memcpy(oAddress.bytes, &in.sin_addr.s_addr, 4);
        oPort = ntohs(in.sin_port);
        return true;
    }
    if (family != AF_INET6) return false;
    sockaddr_in6 in;
    std::memcpy(&in, iRecord, sizeof in);
    oPort = ntohs(in.sin6_port);
    if (std::memcmp(in.sin6_addr.u.Byte, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        std::memcpy(oAddress.bytes, in.sin6_addr.u.Byte + 12, 4);
        return true;
    }
    oAddress.v6 = true;
    std::memcpy(oAddress.bytes, in.sin6_addr.u.Byte, 16);
    return true;
}

int SocketRecordLength(const sockaddr* iRecord) {
    short family;
    std::memcpy(&family, iRecord, sizeof family);
    return family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                              : static_cast<int>(sizeof(sockaddr_in));
}

sockaddr_storage SocketRecordOf(const IpAddress& iAddress, uint16_t iPort, int iFamily) {
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    if (iFamily == AF_INET6) {
        sockaddr_in6 in;
        std::memset(&in, 0, sizeof in);
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(iPort);
        if (iAddress.v6) {
            std::memcpy(in.sin6_addr.u.Byte, iAddress.bytes, 16);
        } else {
            std::memcpy(in.sin6_addr.u.Byte, kMappedPrefix, sizeof kMappedPrefix);
            std::memcpy(in.sin6_addr.u.Byte + 12, iAddress.bytes, 4);
        }
        std::memcpy(&storage, &in, sizeof in);
        return storage;
    }
    sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = htons(iPort);
    std::memcpy(&in.sin_addr.s_addr, iAddress.bytes, 4);
    std::memcpy(&storage, &in, sizeof in);
    return storage;
}

bool ParseIpAddress(const std::string& iText, IpAddress& oAddress) {
    uint32_t ipv4 = 0;
    if (ParseIpv4Address(iText, ipv4)) {
        oAddress = IpAddress::fromIpv4(ipv4);
        return true;
    }
    // inet_pton takes no zone, brackets or blanks, but would stop at a zero
    // byte and take the text before it.
    if (iText.find(':') == std::string::npos || iText.find('\0') != std::string::npos) return false;
    in6_addr in;
    if (inet_pton(AF_INET6, iText.c_str(), &in) != 1) return false;
    sockaddr_in6 record;
    std::memset(&record, 0, sizeof record);
    record.sin6_family = AF_INET6;
    record.sin6_addr = in;
    uint16_t unused = 0;
    return IpAddressOfRecord(reinterpret_cast<const sockaddr*>(&record), oAddress, unused);
}

std::string IpAddressText(const IpAddress& iAddress) {
    if (!iAddress.v6) return Ipv4AddressText(iAddress.ipv4());
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, iAddress.bytes, text, sizeof text) == nullptr) return "?";
    return text;
}

std::string IpEndpointText(const IpAddress& iAddress, uint16_t iPort) {
    const std::string address = IpAddressText(iAddress);
    return (iAddress.v6 ? "[" + address + "]" : address) + ":" + std::to_string(iPort);
}
