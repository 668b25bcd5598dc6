/*
 * Decodes a PROXY protocol header, text version 1 or binary version 2, from the first bytes of a
 * connection. ParseProxyHeader picks the version by the opening bytes and leaves the rest to
 * parseV1 or parseV2. No state is kept between calls: after NeedMore the caller comes again with
 * the same bytes and those that followed. On Complete, length counts the whole header, so the
 * connection's own data starts at that offset; with any other status the caller's header is left
 * as it was.
 */
#include "ProxyHeader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "IpAddress.h"
#include "Ipv4Address.h"

namespace {

using Status = ProxyHeader::Status;

constexpr char kV1Prefix[] = "PROXY ";
// Without the terminating NUL, which is not sent.
constexpr size_t kV1PrefixBytes = sizeof kV1Prefix - 1;
constexpr uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr size_t kV2FixedBytes = 16;

// Version 2: the command in the low half of byte 12, the address family in
// the high half of byte 13 and the transport in its low half.
constexpr int kCommandLocal = 0;
constexpr int kCommandProxy = 1;
constexpr int kFamilyUnspecified = 0;
constexpr int kFamilyInet = 1;
constexpr int kFamilyInet6 = 2;
constexpr int kFamilyUnix = 3;
constexpr int kTransportStream = 1;
// Source and destination address, then source and destination port.
constexpr size_t kInetBlockBytes = 4 + 4 + 2 + 2;
constexpr size_t kInet6BlockBytes = 16 + 16 + 2 + 2;
constexpr size_t kUnixBlockBytes = 108 + 108;

// Compares only the bytes that have come, so "PRO" counts as a beginning of "PROXY " and the
// caller must still check the size. With no bytes at all it would be true for any prefix.
bool beginsWith(const uint8_t* iData, size_t iSize, const uint8_t* iPrefix, size_t iPrefixSize) {
    return std::memcmp(iData, iPrefix, std::min(iSize, iPrefixSize)) == 0;
}

// Two spaces in a row give an empty word between them, so a line with doubled spaces has too many
// words and fails the count in parseV1Line.
std::vector<std::string> splitOnSpaces(const std::string& iText) {
    std::vector<std::string> words;
    size_t start = 0;
    while (true) {
        const size_t space = iText.find(' ', start);
        words.push_back(iText.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) return words;
        start = space + 1;
    }
}

bool parsePort(const std::string& iText, uint16_t& oPort) {
    // Five digits reach 99999 at most, which fits value; the check against 0xFFFF then refuses
    // 65536 and up. Port 0 is accepted.
    if (iText.empty() || iText.size() > 5 || (iText.size() > 1 && iText[0] == '0')) return false;
    uint32_t value = 0;
    for (char c : iText) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 0xFFFF) return false;
    oPort = static_cast<uint16_t>(value);
    return true;
}

// "TCP4 src dst sport dport", "TCP6 ...", or "UNKNOWN" and whatever follows.
Status parseV1Line(const std::string& iLine, ProxyHeader& oHeader) {
    // Only the first seven characters count; addresses after them are neither checked nor used.
    if (iLine.compare(0, 7, "UNKNOWN") == 0) {
        oHeader.source = ProxyHeader::Source::None;
        return Status::Complete;
    }
    const std::vector<std::string> words = splitOnSpaces(iLine);
    if (words.size() != 5) return Status::Malformed;
    uint16_t source_port = 0, destination_port = 0;
    if (!parsePort(words[3], source_port) || !parsePort(words[4], destination_port)) return Status::Malformed;
    // Each family's own text: a TCP4 line names IPv4 addresses, a TCP6 line IPv6 ones.
    const bool six = words[0] == "TCP6";
    if (!six && words[0] != "TCP4") return Status::Malformed;
    IpAddress source, destination;
    if (!ParseIpAddress(words[1], source) || !ParseIpAddress(words[2], destination)) return Status::Malformed;
    // The family is judged by the colon in the text, not by source.v6, because ParseIpAddress
    // gives a mapped IPv6 text back as an IPv4 address. Such a text therefore belongs in a TCP6
    // line and is refused in a TCP4 one.
    const bool written_as_six = words[1].find(':') != std::string::npos;
    if (written_as_six != six || (words[2].find(':') != std::string::npos) != six) return Status::Malformed;
    oHeader.source = ProxyHeader::Source::Inet;
    oHeader.address = source;
    oHeader.port = source_port;
    return Status::Complete;
}

Status parseV1(const uint8_t* iData, size_t iSize, ProxyHeader& oHeader) {
    // The line end is looked for only within the longest allowed line. Without one there, a full
    // window is TooLong, and a shorter one may still be completed by later bytes.
    const size_t window = std::min(iSize, kProxyHeaderV1MaxBytes);
    const uint8_t* end = std::find(iData, iData + window, '\n');
    if (end == iData + window) return iSize >= kProxyHeaderV1MaxBytes ? Status::TooLong : Status::NeedMore;
    const size_t length = static_cast<size_t>(end - iData) + 1;
    // length includes the line feed. At least "PROXY " and CR LF, 8 bytes, must be there, or the
    // subtraction for line below would wrap around.
    if (length < kV1PrefixBytes + 2 || end[-1] != '\r') return Status::Malformed;
    const std::string line(reinterpret_cast<const char*>(iData) + kV1PrefixBytes,
                           length - kV1PrefixBytes - 2);
    // The explicit size 2 is needed for the NUL to be part of the set. A stray carriage return or
    // NUL inside the line is refused.
    if (line.find_first_of(std::string("\r\0", 2)) != std::string::npos) return Status::Malformed;
    const Status status = parseV1Line(line, oHeader);
    if (status == Status::Complete) oHeader.length = length;
    return status;
}

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit. 7F 00 00 01 gives 0x7F000001.
uint32_t bigEndian32(const uint8_t* iBytes) {
    return static_cast<uint32_t>(iBytes[0]) << 24 | static_cast<uint32_t>(iBytes[1]) << 16 |
           static_cast<uint32_t>(iBytes[2]) << 8 | static_cast<uint32_t>(iBytes[3]);
}

uint16_t bigEndian16(const uint8_t* iBytes) { return static_cast<uint16_t>(iBytes[0] << 8 | iBytes[1]); }

// The address block of a PROXY command, at iBlock, of iBlockSize bytes.
Status parseV2Addresses(int iFamily, int iTransport, const uint8_t* iBlock, size_t iBlockSize,
                        ProxyHeader& oHeader) {
    static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    switch (iFamily) {
        case kFamilyUnspecified:
            // The sender knows nothing of the client: the balancer's address stands.
            oHeader.source = ProxyHeader::Source::None;
            return Status::Complete;
        case kFamilyInet:
            // A block longer than the addresses is accepted: what follows them is not read, but
            // stays counted in the header's length.
            if (iTransport != kTransportStream || iBlockSize < kInetBlockBytes) return Status::Malformed;
            oHeader.source = ProxyHeader::Source::Inet;
            oHeader.address = IpAddress::fromIpv4(bigEndian32(iBlock));
            // The source port follows the two 4-byte addresses, hence offset 8; for IPv6 it
            // follows two of 16 bytes, at offset 32.
            oHeader.port = bigEndian16(iBlock + 8);
            return Status::Complete;
        case kFamilyInet6:
            if (iTransport != kTransportStream || iBlockSize < kInet6BlockBytes) return Status::Malformed;
            oHeader.source = ProxyHeader::Source::Inet;
            oHeader.port = bigEndian16(iBlock + 32);
            // An IPv4 client of a balancer's dual-stack socket is an IPv4 client.
            if (std::memcmp(iBlock, kMappedPrefix, sizeof kMappedPrefix) == 0) {
                oHeader.address = IpAddress::fromIpv4(bigEndian32(iBlock + 12));
            } else {
                oHeader.address.v6 = true;
                std::memcpy(oHeader.address.bytes, iBlock, 16);
            }
            return Status::Complete;
        case kFamilyUnix:
            if (iTransport != kTransportStream || iBlockSize < kUnixBlockBytes) return Status::Malformed;
            // The socket paths are checked for size only and not handed on; Source::Other tells
            // the caller that there is no IP address.
            oHeader.source = ProxyHeader::Source::Other;
            return Status::Complete;
        default:
            return Status::Malformed;
    }
}

Status parseV2(const uint8_t* iData, size_t iSize, ProxyHeader& oHeader) {
    // The length field is in bytes 14 and 15, so nothing is decided before the fixed part is
    // complete.
    if (iSize < kV2FixedBytes) return Status::NeedMore;
    const int version = iData[12] >> 4, command = iData[12] & 0x0F;
    const int family = iData[13] >> 4, transport = iData[13] & 0x0F;
    // Transport 2 passes here, yet with a PROXY command the address families accept a stream only;
    // it gets through with a LOCAL command or an unspecified family.
    if (version != 2 || (command != kCommandLocal && command != kCommandProxy) || transport > 2)
        return Status::Malformed;
    // The field counts only what follows the fixed part: a value of 12, one IPv4 block, makes a
    // header of 28 bytes.
    const size_t length = kV2FixedBytes + bigEndian16(iData + 14);
    // Checked before NeedMore, so that an oversized header is refused from its first 16 bytes
    // instead of being waited for.
    if (length > kProxyHeaderMaxBytes) return Status::TooLong;
    if (iSize < length) return Status::NeedMore;
    Status status = Status::Complete;
    // A LOCAL command's block is skipped unread, whatever its family, but still counts in length.
    if (command == kCommandLocal)
        oHeader.source = ProxyHeader::Source::None;
    else
        status = parseV2Addresses(family, transport, iData + kV2FixedBytes, length - kV2FixedBytes, oHeader);
    if (status == Status::Complete) oHeader.length = length;
    return status;
}

}  // namespace

ProxyHeader::Status ParseProxyHeader(const uint8_t* iData, size_t iSize, ProxyHeader& oHeader) {
    if (iSize == 0) return Status::NeedMore;
    // Filled in place of oHeader, since a parser may have set fields before it finds the header
    // malformed.
    ProxyHeader header;
    Status status = Status::Missing;
    if (beginsWith(iData, iSize, reinterpret_cast<const uint8_t*>(kV1Prefix), kV1PrefixBytes))
        status = iSize < kV1PrefixBytes ? Status::NeedMore : parseV1(iData, iSize, header);
    else if (beginsWith(iData, iSize, kV2Signature, sizeof kV2Signature))
        status = iSize < sizeof kV2Signature ? Status::NeedMore : parseV2(iData, iSize, header);
    if (status == Status::Complete) oHeader = header;
    return status;
}

// Unlike ParseProxyHeader this wants a whole signature: "PROX" gives false here, where the parser
// answers NeedMore. It checks nothing after the signature.
bool BeginsWithProxySignature(const uint8_t* iData, size_t iSize) {
    return (iSize >= kV1PrefixBytes && std::memcmp(iData, kV1Prefix, kV1PrefixBytes) == 0) ||
           (iSize >= sizeof kV2Signature && std::memcmp(iData, kV2Signature, sizeof kV2Signature) == 0);
}
