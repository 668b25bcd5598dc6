#include "PeerAddressList.h"

#include "Ipv4Address.h"

namespace {

std::string trimmed(const std::string& iText) {
    const size_t first = iText.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = iText.find_last_not_of(" \t");
    return iText.substr(first, last - first + 1);
}

// 0 to 32 in decimal, no sign, no leading zero.
bool parsePrefix(const std::string& iText, int& oPrefix) {
    if (iText.empty() || iText.size() > 2 || (iText.size() == 2 && iText[0] == '0')) return false;
    oPrefix = 0;
    for (char c : iText) {
        if (c < '0' || c > '9') return false;
        oPrefix = oPrefix * 10 + (c - '0');
    }
    return oPrefix <= 32;
}

}  // namespace

bool PeerAddressList::parseEntry(const std::string& iEntry, Range& oRange) {
    const size_t slash = iEntry.find('/');
    int prefix = 32;
    if (slash != std::string::npos && !parsePrefix(iEntry.substr(slash + 1), prefix)) return false;
    uint32_t address = 0;
    if (!ParseIpv4Address(iEntry.substr(0, slash), address)) return false;
    // A shift by 32 is undefined: /0 has the empty mask.
    const uint32_t mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
    if ((address & ~mask) != 0) return false;
    oRange = Range{address, mask};
    return true;
}

bool PeerAddressList::parse(const std::string& iText, PeerAddressList& oList, std::string& oBadEntry) {
    PeerAddressList list;
    if (iText.empty()) {
        oList = list;
        return true;
    }
    // A list of blanks was meant to say something; read as empty it would
    // let every peer in.
    if (trimmed(iText).empty()) {
        oBadEntry = iText;
        return false;
    }
    size_t start = 0;
    while (true) {
        const size_t comma = iText.find(',', start);
        const std::string entry =
            trimmed(iText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        Range range{};
        if (!parseEntry(entry, range)) {
            oBadEntry = entry;
            return false;
        }
        list.ranges_.push_back(range);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    oList = list;
    return true;
}

bool PeerAddressList::contains(uint32_t iAddress) const {
    for (const Range& range : ranges_)
        if ((iAddress & range.mask) == range.network) return true;
    return false;
}
