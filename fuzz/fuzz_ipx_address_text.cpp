// Fuzz target: the IPX address a client reads from its server name. The
// parse must stay inside the text and the two output arrays, and the
// canonical text of what it produced (20 upper-case hex digits) must parse
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "IpxAddressText.h"

namespace {

std::string Canonical(const char netnum[4], const char nodenum[6]) {
    char text[21];
    for (int i = 0; i < 10; ++i) {
        const char byte = i < 4 ? netnum[i] : nodenum[i - 4];
        std::snprintf(text + 2 * i, 3, "%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    }
    return std::string(text, 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Exact-size arrays, so the address sanitizer sees a write beyond them.
    std::unique_ptr<char[]> netnum(new char[4]);
    std::unique_ptr<char[]> nodenum(new char[6]);
    ParseIpxAddressText(text, netnum.get(), nodenum.get());
    char again_net[4];
    char again_node[6];
    ParseIpxAddressText(Canonical(netnum.get(), nodenum.get()), again_net, again_node);
    if (std::memcmp(again_net, netnum.get(), 4) != 0 || std::memcmp(again_node, nodenum.get(), 6) != 0)
        __builtin_trap();
    return 0;
}
