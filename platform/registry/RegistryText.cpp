/*
 * Brings store files and UTF-16 names to UTF-8 and folds names for comparison. DecodeStoreText
 * picks the encoding from the first bytes, and both UTF-16 paths, from file bytes and from a
 * char16_t string, share Utf16UnitsToUtf8, so surrogates are treated alike in both. The functions
 * keep no state.
 */
#include "RegistryText.h"

#include "KorRegistry.h"

namespace KorRegistry {

namespace {

// The first byte carries the length mark and the top bits, each later byte six more bits: U+20AC
// becomes E2 82 AC. Surrogates are not checked for here; the caller replaces them first.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <class NextUnit>
std::string Utf16UnitsToUtf8(size_t count, NextUnit unit) {
    std::string out;
    // A lower bound, since each unit yields at least one byte.
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            const char16_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                // The extra ++i keeps the low half from being read again as a lone surrogate.
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
    }
    return out;
}

// start is the length of the byte order mark to skip, or 0 without one.
std::string DecodeUtf16(const std::string& bytes, size_t start, bool little_endian, const std::string& path) {
    if ((bytes.size() - start) % 2 != 0) {
        throw KeyException(path + ": the registry store is UTF-16 but has an odd number of bytes");
    }
    // Through unsigned char, because a negative char would spread its sign bits over the other
    // byte.
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    return Utf16UnitsToUtf8((bytes.size() - start) / 2, [&](size_t i) {
        const size_t at = start + 2 * i;
        return static_cast<char16_t>(little_endian ? (byte(at) | (byte(at + 1) << 8))
                                                   : ((byte(at) << 8) | byte(at + 1)));
    });
}

bool StartsWith(const std::string& bytes, const char* prefix, size_t n) {
    return bytes.size() >= n && bytes.compare(0, n, prefix, n) == 0;
}

}  // namespace

std::string DecodeStoreText(const std::string& bytes, const std::string& path) {
    if (StartsWith(bytes, "\xFF\xFE", 2)) return DecodeUtf16(bytes, 2, true, path);
    if (StartsWith(bytes, "\xFE\xFF", 2)) return DecodeUtf16(bytes, 2, false, path);
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) return bytes.substr(3);
    // A text file whose second byte is zero is UTF-16LE that lost its BOM.
    if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') return DecodeUtf16(bytes, 0, true, path);
    // Taken as UTF-8 without a check of its sequences.
    return bytes;
}

std::string Utf16ToUtf8(const char16_t* text) {
    if (text == nullptr) return std::string();
    size_t n = 0;
    while (text[n] != 0) ++n;
    return Utf16UnitsToUtf8(n, [text](size_t i) { return text[i]; });
}

// Bytes from 0x80 up stay as they are, so UTF-8 sequences survive and the result does not depend
// on the locale.
std::string FoldCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace KorRegistry
