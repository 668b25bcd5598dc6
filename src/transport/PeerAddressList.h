// Internal: a list of IPv4 and IPv6 addresses and CIDR ranges, as the access settings write it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IpAddress.h"

// "127.0.0.0/8, 10.1.0.0/16, 192.0.2.7, ::1, 2001:db8::/32": entries
// between commas, blanks around them allowed; an address alone is a /32
// (IPv4) or a /128 (IPv6). An IPv4 range holds IPv4 peers only, those of a
// dual-stack socket included (an address is never compared in its mapped
// form). An empty text is the empty list, which contains nothing; a text
// of blanks is no list.
class PeerAddressList {
public:
    // False for a text that is not such a list, with the first entry that is
    // no address or range in oBadEntry; oList is then left as it was. A range
    // with bits set below its prefix ("10.1.2.0/16") is refused: it is more
    // often a mistyped prefix than a meant one.
    static bool parse(const std::string& iText, PeerAddressList& oList, std::string& oBadEntry);

    bool empty() const { return ranges_.empty(); }
    bool contains(const IpAddress& iAddress) const;

private:
    struct Range {
        IpAddress network;
        int prefix;
    };
    static bool parseEntry(const std::string& iEntry, Range& oRange);

    std::vector<Range> ranges_;
};

// Whether the first iPrefix bits of iA and iB agree (the families are not compared).
bool SamePrefix(const IpAddress& iA, const IpAddress& iB, int iPrefix);
