/*
 * Formats a socket address for records, with "?:0" for one that IpAddressOfRecord refuses.
 */
#include "PeerText.h"

#include "IpAddress.h"

std::string PeerText(const sockaddr* iAddress) {
    IpAddress address;
    uint16_t port = 0;
    if (!IpAddressOfRecord(iAddress, address, port)) return "?:0";
    return IpEndpointText(address, port);
}
