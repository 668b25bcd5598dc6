/*
 * Converts between dotted text and a 32-bit address with the first part in the top byte.
 */
#include "Ipv4Address.h"

namespace {

// One part at iText[ioAt]: its value, and ioAt moved past its digits.
bool parsePart(const std::string& iText, size_t& ioAt, uint32_t& oValue) {
    const size_t start = ioAt;
    oValue = 0;
    // Stopping after three digits keeps the value below 1000. A fourth digit is left for the
    // caller, which rejects it where a dot or the end must be.
    while (ioAt < iText.size() && iText[ioAt] >= '0' && iText[ioAt] <= '9' && ioAt - start < 3) {
        oValue = oValue * 10 + static_cast<uint32_t>(iText[ioAt] - '0');
        ++ioAt;
    }
    const size_t digits = ioAt - start;
    if (digits == 0 || oValue > 255) return false;
    // "0" passes, while "00" and "01" fail.
    return digits == 1 || iText[start] != '0';
}

}  // namespace

bool ParseIpv4Address(const std::string& iText, uint32_t& oAddress) {
    size_t at = 0;
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= iText.size() || iText[at] != '.') return false;
            ++at;
        }
        uint32_t value = 0;
        if (!parsePart(iText, at, value)) return false;
        address = (address << 8) | value;
    }
    if (at != iText.size()) return false;
    // Written only on success, so a rejected text leaves oAddress untouched.
    oAddress = address;
    return true;
}

std::string Ipv4AddressText(uint32_t iAddress) {
    return std::to_string(iAddress >> 24) + "." + std::to_string((iAddress >> 16) & 0xFF) + "." +
           std::to_string((iAddress >> 8) & 0xFF) + "." + std::to_string(iAddress & 0xFF);
}
