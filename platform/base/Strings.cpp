#include "Strings.h"

#include <cstring>

namespace KorBase {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the sequence a lead byte announces, 0 for a byte that cannot
// start one (continuation bytes, overlong leads 0xC0/0xC1, leads above 0xF4).
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The allowed range of the second byte narrows for some leads, which rules
// out overlong forms, surrogates and values above U+10FFFF.
bool SecondByteValid(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return second >= 0x80 && second <= 0xBF;
    }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one code point at text[i], advancing i. A malformed sequence
// yields U+FFFD and consumes its longest valid prefix (at least one byte),
// so the decoder never reads beyond size.
char32_t DecodeUtf8(const unsigned char* text, size_t size, size_t& i) {
    const unsigned char lead = text[i];
    const size_t length = SequenceLength(lead);
    if (length == 0) {
        ++i;
        return kReplacement;
    }
    if (length == 1) {
        ++i;
        return lead;
    }
    char32_t cp = lead & (0x7F >> length);
    size_t taken = 1;
    while (taken < length) {
        if (i + taken >= size) break;
        const unsigned char b = text[i + taken];
        const bool valid = taken == 1 ? SecondByteValid(lead, b) : IsContinuation(b);
        if (!valid) break;
        cp = (cp << 6) | (b & 0x3F);
        ++taken;
    }
    i += taken;
    return taken == length ? cp : kReplacement;
}

void AppendUtf16(char32_t cp, std::u16string& out) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes one code point at text[i], advancing i; an unpaired surrogate
// yields U+FFFD.
char32_t DecodeUtf16(const char16_t* text, size_t size, size_t& i) {
    const char16_t c = text[i++];
    if (IsHighSurrogate(c)) {
        if (i < size && IsLowSurrogate(text[i])) {
            const char16_t low = text[i++];
            return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
        }
        return kReplacement;
    }
    if (IsLowSurrogate(c)) return kReplacement;
    return c;
}

void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

ReturnWString Utf8ToUtf16(const char* text, size_t size) {
    ReturnWString out;
    out.reserve(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Most texts begin in ASCII, if they leave it at all (addresses,
    // numbers): that part is one unit a byte, copied without decoding.
    size_t i = 0;
    while (i < size && bytes[i] < 0x80) ++i;
    out.resize(i);
    for (size_t k = 0; k < i; ++k) out[k] = static_cast<char16_t>(bytes[k]);
    while (i < size) AppendUtf16(DecodeUtf8(bytes, size, i), out);
    return out;
}

ReturnString Utf16ToUtf8(const char16_t* text, size_t size) {
    ReturnString out;
    out.reserve(size);
    for (size_t i = 0; i < size;) AppendUtf8(DecodeUtf16(text, size, i), out);
    return out;
}

}  // namespace

ReturnWString MultiByteToWideChar(const char* text, bool) {
    if (text == nullptr) return ReturnWString();
    return Utf8ToUtf16(text, std::strlen(text));
}

ReturnWString MultiByteToWideChar(const std::string& text, bool) {
    return Utf8ToUtf16(text.data(), text.size());
}

ReturnString WideCharToMultiByte(const char16_t* text, bool) {
    if (text == nullptr) return ReturnString();
    return Utf16ToUtf8(text, std::char_traits<char16_t>::length(text));
}

ReturnString WideCharToMultiByte(const std::u16string& text, bool) {
    return Utf16ToUtf8(text.data(), text.size());
}

}  // namespace KorBase
