// Fuzz target: the address texts of the access settings (BindAddress, and
// the lists of AllowedPeers and ProxyProtocolFrom), IPv4 and IPv6. A parse
// must stay inside the text; an address it takes must read back from its
// own text as the same address, and a list of that address alone must
// hold it, whatever form (mapped, shortened, upper case) it was given in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "IpAddress.h"
#include "PeerAddressList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 512) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    PeerAddressList list;
    std::string bad;
    if (!PeerAddressList::parse(text, list, bad) && text.find(bad) == std::string::npos) __builtin_trap();
    IpAddress address;
    if (!ParseIpAddress(text, address)) return 0;
    IpAddress again;
    if (!ParseIpAddress(IpAddressText(address), again) || !(again == address)) __builtin_trap();
    PeerAddressList alone;
    if (!PeerAddressList::parse(text, alone, bad) || !alone.contains(address)) __builtin_trap();
    return 0;
}
