#include "IpxAddressText.h"

#include <cstring>

namespace {

int hexDigitValue(unsigned char c) { return (c >= '0' && c <= '9') ? c - 48 : c - 55; }

// Fills up to `count` bytes from iText at `pos`; false once the text stops
// (a space, or a pair without its second character).
bool parseBytes(const std::string& iText, size_t& pos, char* oBytes, int count) {
    for (int i = 0; i < count; ++i) {
        if (pos + 1 >= iText.size() || iText[pos] == ' ' || iText[pos + 1] == ' ') return false;
        int value = hexDigitValue(static_cast<unsigned char>(iText[pos])) * 16 +
                    hexDigitValue(static_cast<unsigned char>(iText[pos + 1]));
        oBytes[i] = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
        pos += 2;
    }
    return true;
}

}  // namespace

void ParseIpxAddressText(const std::string& iText, char oNetnum[4], char oNodenum[6]) {
    std::memset(oNetnum, 0, 4);
    std::memset(oNodenum, 0, 6);
    size_t pos = 0;
    if (parseBytes(iText, pos, oNetnum, 4)) parseBytes(iText, pos, oNodenum, 6);
}
