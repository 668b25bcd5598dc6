// Internal: conversion between host order and the little-endian order of the wire.
#pragma once

#include <cstdint>
#include <cstring>

// A GUID in its little-endian wire layout: first field 32-bit, second and
// third 16-bit, the last eight bytes as they stand.
struct WireGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(WireGuid) == 16, "a GUID is 16 bytes on the wire");

// Each conversion is its own inverse: it reassembles the value from its
// bytes read least significant first, which is the identity on a
// little-endian host and a byte reversal on a big-endian one. No
// preprocessor test of the host is needed.
inline uint32_t WireOrder32(uint32_t value) {
    unsigned char b[4];
    std::memcpy(b, &value, sizeof b);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

inline uint16_t WireOrder16(uint16_t value) {
    unsigned char b[2];
    std::memcpy(b, &value, sizeof b);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline WireGuid WireOrderGuid(const WireGuid& guid) {
    WireGuid converted = guid;
    converted.data1 = WireOrder32(guid.data1);
    converted.data2 = WireOrder16(guid.data2);
    converted.data3 = WireOrder16(guid.data3);
    return converted;
}
