// The PROXY protocol header a balancer puts before a connection: both versions, fed whole and in pieces.
#include <gtest/gtest.h>

#include <string>

#include "IpAddress.h"
#include "ProxyHeader.h"

namespace {

using Status = ProxyHeader::Status;
using Source = ProxyHeader::Source;

const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: command byte, family byte, then the address block.
std::string V2(uint8_t iCommand, uint8_t iFamily, const std::string& iBlock) {
    std::string header = kSignature;
    header += static_cast<char>(iCommand);
    header += static_cast<char>(iFamily);
    header += static_cast<char>(iBlock.size() >> 8);
    header += static_cast<char>(iBlock.size() & 0xFF);
    return header + iBlock;
}

// 127.0.0.2:40000 to 127.0.0.1:34952, as a balancer writes it.
const std::string kInetBlock("\x7f\x00\x00\x02\x7f\x00\x00\x01\x9c\x40\x88\x88", 12);

Status Parse(const std::string& iBytes, ProxyHeader& oHeader) {
    return ParseProxyHeader(reinterpret_cast<const uint8_t*>(iBytes.data()), iBytes.size(), oHeader);
}

struct Case {
    const char* name;
    std::string bytes;
    Status status;
    Source source;
    const char* address;  // as records write it; "0.0.0.0" when the header names no client
    uint16_t port;
};

// Headers that are whole; each is followed by a frame's first bytes, which
// must not be taken as part of it.
std::vector<Case> CompleteCases() {
    return {
        {"v1 TCP4", "PROXY TCP4 127.0.0.2 127.0.0.1 40000 34952\r\n", Status::Complete, Source::Inet,
         "127.0.0.2", 40000},
        {"v1 TCP6 mapped", "PROXY TCP6 ::ffff:127.0.0.3 ::1 1 2\r\n", Status::Complete, Source::Inet,
         "127.0.0.3", 1},
        {"v1 TCP6", "PROXY TCP6 2001:db8::1 2001:db8::2 65535 0\r\n", Status::Complete, Source::Inet,
         "2001:db8::1", 65535},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Status::Complete, Source::None, "0.0.0.0", 0},
        {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff:f...f 1 2\r\n", Status::Complete, Source::None,
         "0.0.0.0", 0},
        {"v2 PROXY inet", V2(0x21, 0x11, kInetBlock), Status::Complete, Source::Inet, "127.0.0.2", 40000},
        {"v2 PROXY inet with TLVs", V2(0x21, 0x11, kInetBlock + std::string("\x04\x00\x02zz", 5)),
         Status::Complete, Source::Inet, "127.0.0.2", 40000},
        {"v2 LOCAL (health check)", V2(0x20, 0x00, ""), Status::Complete, Source::None, "0.0.0.0", 0},
        {"v2 LOCAL ignores its block", V2(0x20, 0x11, "xx"), Status::Complete, Source::None, "0.0.0.0", 0},
        {"v2 PROXY unspecified", V2(0x21, 0x00, ""), Status::Complete, Source::None, "0.0.0.0", 0},
        {"v2 PROXY inet6 mapped",
         V2(0x21, 0x21,
            std::string(10, '\0') + std::string("\xff\xff\x7f\x00\x00\x04", 6) + std::string(16, '\0') +
                std::string("\x00\x07\x00\x08", 4)),
         Status::Complete, Source::Inet, "127.0.0.4", 7},
        {"v2 PROXY inet6", V2(0x21, 0x21, "\x20\x01" + std::string(34, '\x01')), Status::Complete,
         Source::Inet, "2001:101:101:101:101:101:101:101", 0x0101},
        {"v2 PROXY unix", V2(0x21, 0x31, std::string(216, 'u')), Status::Complete, Source::Other, "0.0.0.0",
         0},
    };
}

}  // namespace

// A parser that read into the first frame, took a header before its end,
// or misread the client's address or port would hand the host a wrong
// peer or eat its first message: every prefix is NeedMore, the whole is
// Complete, and the length stops where the header does.
TEST(ProxyHeader, ReadsEachFormWholeAndInPiecesWithoutTakingTheNextBytes) {
    const std::string frame(
        "\x07\x00\x00\x00"
        "abc",
        7);
    for (const Case& c : CompleteCases()) {
        const std::string stream = c.bytes + frame;
        for (size_t have = 1; have < c.bytes.size(); ++have) {
            ProxyHeader partial;
            ASSERT_EQ(Status::NeedMore, Parse(stream.substr(0, have), partial)) << c.name << " at " << have;
        }
        ProxyHeader header;
        ASSERT_EQ(c.status, Parse(stream, header)) << c.name;
        EXPECT_EQ(c.bytes.size(), header.length) << c.name;
        EXPECT_EQ(c.source, header.source) << c.name;
        EXPECT_EQ(c.address, IpAddressText(header.address)) << c.name;
        EXPECT_EQ(c.port, header.port) << c.name;
    }
}

// A connection that does not start with a header (a client sending its
// frame straight away), or starts one and breaks it, must be told apart
// early and never be taken for a header, or let an address in.
TEST(ProxyHeader, RefusesMissingMalformedAndOverlongHeaders) {
    const struct {
        const char* name;
        std::string bytes;
        Status status;
    } cases[] = {
        {"a frame",
         std::string("\x07\x00\x00\x00"
                     "abc",
                     7),
         Status::Missing},
        {"a lower-case v1", "proxy TCP4 127.0.0.2 127.0.0.1 1 2\r\n", Status::Missing},
        {"one byte off the v2 signature", std::string("\r\n\r\n\0\r\nQUIT\r", 12), Status::Missing},
        {"an HTTP request", "GET / HTTP/1.0\r\n\r\n", Status::Missing},
        {"v1 without CR", "PROXY TCP4 127.0.0.2 127.0.0.1 1 2\n", Status::Malformed},
        {"v1 unknown protocol", "PROXY UDP4 127.0.0.2 127.0.0.1 1 2\r\n", Status::Malformed},
        {"v1 double space", "PROXY TCP4  127.0.0.2 127.0.0.1 1 2\r\n", Status::Malformed},
        {"v1 missing port", "PROXY TCP4 127.0.0.2 127.0.0.1 1\r\n", Status::Malformed},
        {"v1 port too big", "PROXY TCP4 127.0.0.2 127.0.0.1 65536 2\r\n", Status::Malformed},
        {"v1 port leading zero", "PROXY TCP4 127.0.0.2 127.0.0.1 01 2\r\n", Status::Malformed},
        {"v1 bad address", "PROXY TCP4 127.0.0.256 127.0.0.1 1 2\r\n", Status::Malformed},
        {"v1 v6 address as TCP4", "PROXY TCP4 ::1 ::1 1 2\r\n", Status::Malformed},
        {"v1 v4 address as TCP6", "PROXY TCP6 127.0.0.2 ::1 1 2\r\n", Status::Malformed},
        {"v1 v4 destination as TCP6", "PROXY TCP6 ::1 127.0.0.1 1 2\r\n", Status::Malformed},
        {"v1 TCP6 bad address", "PROXY TCP6 2001:db8::1::2 ::1 1 2\r\n", Status::Malformed},
        {"v1 TCP6 with a zone", "PROXY TCP6 fe80::1%eth0 ::1 1 2\r\n", Status::Malformed},
        {"v1 TCP6 in brackets", "PROXY TCP6 [::1] ::1 1 2\r\n", Status::Malformed},
        {"v1 empty", "PROXY \r\n", Status::Malformed},
        {"v1 no end in 107 bytes", "PROXY UNKNOWN " + std::string(100, 'x'), Status::TooLong},
        {"v2 version 1", V2(0x11, 0x11, kInetBlock), Status::Malformed},
        {"v2 command 2", V2(0x22, 0x11, kInetBlock), Status::Malformed},
        {"v2 family 4", V2(0x21, 0x41, kInetBlock), Status::Malformed},
        {"v2 transport 3", V2(0x21, 0x13, kInetBlock), Status::Malformed},
        {"v2 datagram", V2(0x21, 0x12, kInetBlock), Status::Malformed},
        {"v2 inet block too short", V2(0x21, 0x11, kInetBlock.substr(0, 11)), Status::Malformed},
        {"v2 inet6 block too short", V2(0x21, 0x21, std::string(35, '\0')), Status::Malformed},
        {"v2 unix block too short", V2(0x21, 0x31, std::string(215, '\0')), Status::Malformed},
        {"v2 longer than taken", V2(0x21, 0x11, std::string(kProxyHeaderMaxBytes - 15, '\0')),
         Status::TooLong},
    };
    for (const auto& c : cases) {
        ProxyHeader header;
        header.length = 99;
        EXPECT_EQ(c.status, Parse(c.bytes, header)) << c.name;
        EXPECT_EQ(99u, header.length) << c.name;
    }
    // The longest version 2 header taken is still a header.
    ProxyHeader longest;
    EXPECT_EQ(Status::Complete,
              Parse(V2(0x21, 0x11, kInetBlock + std::string(kProxyHeaderMaxBytes - 16 - 12, '\0')), longest));
    EXPECT_EQ(kProxyHeaderMaxBytes, longest.length);
}

// A server that took a frame for a forged header would close honest
// clients; one that missed a whole signature would let a forger through.
TEST(ProxyHeader, SignatureIsSeenOnlyWhole) {
    const struct {
        std::string bytes;
        bool signature;
    } cases[] = {
        {"PROXY ", true},
        {"PROXY", false},
        {kSignature, true},
        {kSignature.substr(0, 11), false},
        {std::string("\x0d\x00\x00\x00", 4) + "13-byte frame", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.signature,
                  BeginsWithProxySignature(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()))
            << c.bytes;
}
