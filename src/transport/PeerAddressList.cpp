/*
 * Reads a comma-separated text of addresses and CIDR ranges into a list, then tells whether an
 * address falls into one of them. parse cuts the text at the commas and hands each trimmed entry
 * to parseEntry, collecting the ranges in a local list that replaces the caller's only once the
 * whole text has passed. contains goes through the ranges in order, and SamePrefix does the bit
 * comparison.
 */
#include "PeerAddressList.h"

namespace {

std::string trimmed(const std::string& iText) {
    const size_t first = iText.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = iText.find_last_not_of(" \t");
    return iText.substr(first, last - first + 1);
}

// 0 to iMost in decimal, no sign, no leading zero.
bool parsePrefix(const std::string& iText, int iMost, int& oPrefix) {
    // Three digits at most keep the sum below 1000, so it cannot overflow; "0" alone passes, "08"
    // does not.
    if (iText.empty() || iText.size() > 3 || (iText.size() > 1 && iText[0] == '0')) return false;
    oPrefix = 0;
    for (char c : iText) {
        if (c < '0' || c > '9') return false;
        oPrefix = oPrefix * 10 + (c - '0');
    }
    return oPrefix <= iMost;
}

}  // namespace

bool SamePrefix(const IpAddress& iA, const IpAddress& iB, int iPrefix) {
    const int whole = iPrefix / 8;
    for (int i = 0; i < whole; ++i)
        if (iA.bytes[i] != iB.bytes[i]) return false;
    const int rest = iPrefix % 8;
    // On a byte boundary nothing is left to compare: for a /128, whole is 16 and bytes[16] must
    // not be read.
    if (rest == 0) return true;
    // The low byte keeps the top rest bits: for a /19, rest is 3, 0xFF00 >> 3 is 0x1FE0, and the
    // mask is 0xE0.
    const auto mask = static_cast<uint8_t>(0xFF00u >> rest);
    return (iA.bytes[whole] & mask) == (iB.bytes[whole] & mask);
}

bool PeerAddressList::parseEntry(const std::string& iEntry, Range& oRange) {
    const size_t slash = iEntry.find('/');
    IpAddress address;
    if (!ParseIpAddress(iEntry.substr(0, slash), address)) return false;
    // A mapped IPv6 text is taken as its IPv4 address, and its prefix with it.
    const bool mapped_text = !address.v6 && iEntry.find(':') != std::string::npos;
    const int most = address.v6 || mapped_text ? 128 : 32;
    int prefix = most;
    if (slash != std::string::npos && !parsePrefix(iEntry.substr(slash + 1), most, prefix)) return false;
    if (mapped_text) {
        // The first 96 bits are the mapped form's fixed part, so a shorter prefix is no IPv4
        // range. A /104 becomes a /8.
        if (prefix < 96) return false;
        prefix -= 96;
    }
    // No bit may be set past the prefix.
    for (int bit = prefix; bit < (address.v6 ? 128 : 32); ++bit)
        if ((address.bytes[bit / 8] >> (7 - bit % 8)) & 1) return false;
    oRange = Range{address, prefix};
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
        // After a trailing comma start equals the text's size, which find and substr allow: one
        // more, empty entry goes to parseEntry.
        start = comma + 1;
    }
    oList = list;
    return true;
}

bool PeerAddressList::contains(const IpAddress& iAddress) const {
    for (const Range& range : ranges_)
        if (range.network.v6 == iAddress.v6 && SamePrefix(range.network, iAddress, range.prefix)) return true;
    return false;
}
