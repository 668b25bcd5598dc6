// Internal: a list of IPv4 addresses and CIDR ranges, as the access settings write it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "127.0.0.0/8, 10.1.0.0/16, 192.0.2.7": entries between commas, blanks
// around them allowed; an address alone is a /32. Addresses are in host
// byte order. An empty text is the empty list, which contains nothing; a
// text of blanks is no list.
class PeerAddressList {
public:
    // False for a text that is not such a list, with the first entry that is
    // no address or range in oBadEntry; oList is then left as it was. A range
    // with bits set below its prefix ("10.1.2.0/16") is refused: it is more
    // often a mistyped prefix than a meant one.
    static bool parse(const std::string& iText, PeerAddressList& oList, std::string& oBadEntry);

    bool empty() const { return ranges_.empty(); }
    bool contains(uint32_t iAddress) const;

private:
    struct Range {
        uint32_t network;
        uint32_t mask;
    };
    static bool parseEntry(const std::string& iEntry, Range& oRange);

    std::vector<Range> ranges_;
};
