// The r7net tool: how results are written (hex, aligned tables, JSON, durations).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace r7tool {

// "61 62 63" for "abc".
std::string HexBytes(const std::string& bytes);
// Columns padded to their widest cell, a rule under the header.
std::string FormatTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);
// A JSON string literal, quotes included.
std::string JsonString(const std::string& text);
// Nanoseconds as milliseconds with three decimals: "0.042 ms".
std::string Milliseconds(uint64_t nanoseconds);
std::string Fixed(double value, int decimals);
// "1 thread", "2 threads": count and noun, the noun in the plural unless
// the count is 1 (nouns that take an s).
std::string Counted(uint64_t count, const std::string& noun);

}  // namespace r7tool
