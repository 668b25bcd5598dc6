/*
 * Turns results into text for people and for JSON readers. The functions keep no state and return
 * new strings; Milliseconds builds on Fixed, while the table and JSON writers work on text that is
 * already formatted.
 */
#include "OutputFormat.h"

#include <algorithm>
#include <cstdio>

namespace r7tool {

std::string HexBytes(const std::string& bytes) {
    std::string out;
    char digits[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a negative char would widen to an int such as ffffffff and not fit the
        // buffer.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
        if (i != 0) out += ' ';
        out += digits;
    }
    return out;
}

std::string FormatTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows) {
    // The header sets the number of columns: cells beyond it are dropped, and a shorter row is
    // filled with blanks. Widths count bytes.
    std::vector<size_t> widths(header.size(), 0);
    for (size_t c = 0; c < header.size(); ++c) widths[c] = header[c].size();
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (size_t c = 0; c < widths.size(); ++c) {
            const std::string cell = c < cells.size() ? cells[c] : "";
            // Each width is at least the size of the cells in its column, so the subtraction
            // cannot wrap below zero.
            out += cell + std::string(widths[c] - cell.size(), ' ');
            if (c + 1 < widths.size()) out += "  ";
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string out = line(header);
    std::vector<std::string> rule;
    for (size_t width : widths) rule.push_back(std::string(width, '-'));
    out += line(rule);
    for (const auto& row : rows) out += line(row);
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Milliseconds(uint64_t nanoseconds) {
    return Fixed(static_cast<double>(nanoseconds) / 1e6, 3) + " ms";
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // snprintf cuts the text at 63 characters if value and decimals need more.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// 0 takes the plural as well: "0 threads".
std::string Counted(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace r7tool
