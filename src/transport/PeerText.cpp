/*
 * Joins the dotted address, or "?", and the port in host order.
 */
#include "PeerText.h"

std::string PeerText(const sockaddr_in& iAddress) {
    const char* address = inet_ntoa(iAddress.sin_addr);
    return std::string(address != nullptr ? address : "?") + ":" + std::to_string(ntohs(iAddress.sin_port));
}
