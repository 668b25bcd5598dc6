// The address and range lists of the access settings, and the strict IPv4 and IPv6 texts they are made of.
#include <gtest/gtest.h>

#include <string>

#include "IpAddress.h"
#include "Ipv4Address.h"
#include "PeerAddressList.h"

namespace {

constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

}  // namespace

// A loose parser would read "010.0.0.1" as octal or "10.1" as 10.0.0.1 and
// so let a typo name another host; a strict one must still take every
// ordinary address, the ends of the range included.
TEST(Ipv4Address, TakesOnlyFourPlainDecimalParts) {
    const struct {
        const char* text;
        bool valid;
        uint32_t address;
    } cases[] = {
        {"127.0.0.1", true, Address(127, 0, 0, 1)},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"10.1.200.7", true, Address(10, 1, 200, 7)},
        {"", false, 0},
        {"10.1", false, 0},
        {"10.0.0.1.", false, 0},
        {"010.0.0.1", false, 0},
        {"256.0.0.1", false, 0},
        {"1000.0.0.1", false, 0},
        {" 10.0.0.1", false, 0},
        {"10.0.0.1 ", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"+1.0.0.1", false, 0},
        {"10..0.1", false, 0},
        {"localhost", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t address = 12345;
        EXPECT_EQ(c.valid, ParseIpv4Address(c.text, address)) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.address, address) << c.text;
            EXPECT_EQ(c.text, Ipv4AddressText(address));
        }
    }
}

// A list that matched on the wrong bits, or took a /0 shift by 32 as
// undefined, would let in or shut out whole networks.
TEST(PeerAddressList, MatchesAddressesAndRanges) {
    PeerAddressList list;
    std::string bad;
    ASSERT_TRUE(PeerAddressList::parse(" 127.0.0.0/8 ,10.1.0.0/16,192.0.2.7", list, bad));
    const struct {
        uint32_t address;
        bool inside;
    } cases[] = {
        {Address(127, 0, 0, 1), true},        {Address(127, 255, 255, 255), true},
        {Address(128, 0, 0, 1), false},       {Address(10, 1, 0, 0), true},
        {Address(10, 1, 255, 254), true},     {Address(10, 2, 0, 1), false},
        {Address(192, 0, 2, 7), true},        {Address(192, 0, 2, 8), false},
        {Address(126, 255, 255, 255), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.inside, list.contains(IpAddress::fromIpv4(c.address))) << Ipv4AddressText(c.address);

    PeerAddressList everyone;
    ASSERT_TRUE(PeerAddressList::parse("0.0.0.0/0", everyone, bad));
    EXPECT_TRUE(everyone.contains(IpAddress::fromIpv4(0xFFFFFFFFu)));
    EXPECT_TRUE(everyone.contains(IpAddress::fromIpv4(0)));

    PeerAddressList none;
    ASSERT_TRUE(PeerAddressList::parse("", none, bad));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.contains(IpAddress::fromIpv4(Address(127, 0, 0, 1))));
    // Blanks were meant to say something; read as the empty list they would
    // let every peer in.
    EXPECT_FALSE(PeerAddressList::parse("  ", none, bad));
    EXPECT_EQ(bad, "  ");
}

// A bad entry must be named (the record shows it) and must not leave a
// half-read list behind; a prefix that leaves host bits set is most often
// a typo ("10.1.0.0/6" for "/16").
TEST(PeerAddressList, RefusesAListWithABadEntryAndNamesIt) {
    const struct {
        const char* text;
        const char* bad_entry;
    } cases[] = {
        {"127.0.0.0/8,10.1.0.0/6", "10.1.0.0/6"},
        {"127.0.0.1,,10.0.0.1", ""},
        {"127.0.0.1,", ""},
        {"10.0.0.0/33", "10.0.0.0/33"},
        {"10.0.0.0/", "10.0.0.0/"},
        {"10.0.0.0/08", "10.0.0.0/08"},
        {"10.0.0.0/-1", "10.0.0.0/-1"},
        {"127.0.0.1 10.0.0.1", "127.0.0.1 10.0.0.1"},
        {"example.org", "example.org"},
    };
    for (const auto& c : cases) {
        PeerAddressList list;
        std::string first_bad;
        ASSERT_TRUE(PeerAddressList::parse("192.0.2.1", list, first_bad));
        std::string bad = "unset";
        EXPECT_FALSE(PeerAddressList::parse(c.text, list, bad)) << c.text;
        EXPECT_EQ(c.bad_entry, bad) << c.text;
        EXPECT_TRUE(list.contains(IpAddress::fromIpv4(Address(192, 0, 2, 1)))) << c.text;
    }
}

// An IPv6 text read loosely (brackets, a zone, a zero byte that ends the
// text early) would let a typo name another host; a mapped one read as
// IPv6 would keep an IPv4 peer of a dual-stack socket out of its ranges.
TEST(IpAddress, TakesStrictIpv6TextsAndReadsMappedOnesAsIpv4) {
    const struct {
        std::string text;
        bool valid;
        const char* shown;  // as records write it
    } cases[] = {
        {"::1", true, "::1"},
        {"::", true, "::"},
        {"2001:DB8:0:0:0:0:0:7", true, "2001:db8::7"},
        {"::ffff:192.0.2.7", true, "192.0.2.7"},
        {"192.0.2.7", true, "192.0.2.7"},
        {"[::1]", false, ""},
        {"fe80::1%eth0", false, ""},
        {"::1 ", false, ""},
        {"1::2::3", false, ""},
        {"::1/128", false, ""},
        {std::string("::1\0::2", 6), false, ""},
        {"::ffff:010.0.0.1", false, ""},
    };
    for (const auto& c : cases) {
        IpAddress address;
        EXPECT_EQ(c.valid, ParseIpAddress(c.text, address)) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.shown, IpAddressText(address)) << c.text;
        }
    }
    IpAddress six;
    ASSERT_TRUE(ParseIpAddress("2001:db8::7", six));
    EXPECT_EQ(IpEndpointText(six, 4711), "[2001:db8::7]:4711");
    EXPECT_EQ(IpEndpointText(IpAddress::fromIpv4(Address(192, 0, 2, 7)), 4711), "192.0.2.7:4711");
}

// IPv6 ranges that matched on the wrong bits, or across the families
// (::/0 holding IPv4 peers, 0.0.0.0/0 IPv6 ones), would let in or shut out
// whole networks; a prefix past 128 or with bits below it is a typo.
TEST(PeerAddressList, MatchesIpv6RangesWithinTheirFamilyOnly) {
    PeerAddressList list;
    std::string bad;
    ASSERT_TRUE(PeerAddressList::parse("2001:db8::/32, ::1, fe80::/10, ::ffff:10.0.0.0/104", list, bad));
    const struct {
        const char* address;
        bool inside;
    } cases[] = {
        {"2001:db8::", true}, {"2001:db8:ffff::1", true}, {"2001:db9::1", false}, {"::1", true},
        {"::2", false},       {"fe80::1", true},          {"febf::1", true},      {"fec0::1", false},
        {"10.200.0.1", true}, {"::ffff:10.1.2.3", true},  {"11.0.0.1", false},    {"::", false},
    };
    for (const auto& c : cases) {
        IpAddress address;
        ASSERT_TRUE(ParseIpAddress(c.address, address)) << c.address;
        EXPECT_EQ(c.inside, list.contains(address)) << c.address;
    }
    PeerAddressList six_everyone, four_everyone;
    ASSERT_TRUE(PeerAddressList::parse("::/0", six_everyone, bad));
    ASSERT_TRUE(PeerAddressList::parse("0.0.0.0/0", four_everyone, bad));
    IpAddress loopback;
    ASSERT_TRUE(ParseIpAddress("::1", loopback));
    EXPECT_TRUE(six_everyone.contains(loopback));
    EXPECT_FALSE(six_everyone.contains(IpAddress::fromIpv4(Address(127, 0, 0, 1))));
    EXPECT_FALSE(four_everyone.contains(loopback));

    for (const char* wrong : {"::1/129", "2001:db8::1/64", "2001:db8::/032", "::ffff:10.0.0.0/95", "[::1]",
                              "::1/", "2001:db8::/-1"}) {
        std::string first_bad;
        EXPECT_FALSE(PeerAddressList::parse(std::string("::1,") + wrong, list, first_bad)) << wrong;
        EXPECT_EQ(first_bad, wrong);
    }
}
