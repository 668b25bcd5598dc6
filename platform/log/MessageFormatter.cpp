/*
 * Collects values as finished text and later merges them into a format string. Each insertion
 * renders at once and appends to args_, so a radix switch must come before its number; it sets
 * hex_next_, which InsertUnsigned reads and clears. Format changes nothing in the object and may
 * be called repeatedly, while Clear readies it for the next record.
 */
#include "MessageFormatter.h"

#include <cstdint>

#include "Strings.h"

namespace KorResource {

namespace {

const char16_t kNullText[] = u"(null)";

// Digits of v in the radix, most significant first, upper-case letters.
template <class U>
std::u16string Digits(U v, unsigned radix) {
    if (v == 0) return u"0";
    // Room for 64 digits holds a 64-bit value even in radix 2. It is filled from the end because
    // the lowest digit comes first: 26 in radix 16 stores A, then 1 before it.
    char16_t buffer[64];
    size_t at = sizeof buffer / sizeof buffer[0];
    while (v != 0) {
        const unsigned digit = static_cast<unsigned>(v % radix);
        buffer[--at] = static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + (digit - 10));
        v = static_cast<U>(v / radix);
    }
    return std::u16string(buffer + at, sizeof buffer / sizeof buffer[0] - at);
}

// Magnitude of a signed value as its unsigned type, exact for the minimum.
template <class U, class S>
U Magnitude(S v) {
    // Negating the minimum as a signed value would overflow; unsigned arithmetic wraps instead, so
    // -2147483648 as a 32-bit int gives 2147483648.
    return v < 0 ? static_cast<U>(U(0) - static_cast<U>(v)) : static_cast<U>(v);
}

// Reads the placeholder number after a '%' at format[at]; 0 when the digits
// are absent or the number is too large to name any argument.
size_t PlaceholderNumber(const std::u16string& format, size_t& at) {
    constexpr size_t kTooLarge = 1000000;
    size_t n = 0;
    while (at < format.size() && format[at] >= u'0' && format[at] <= u'9') {
        // Growth stops at the limit so n cannot overflow, but the digits are still consumed and
        // stay part of this placeholder.
        if (n < kTooLarge) n = n * 10 + static_cast<size_t>(format[at] - u'0');
        ++at;
    }
    return n < kTooLarge ? n : 0;
}

}  // namespace

MessageFormatter::MessageFormatter() : hex_next_(false) {}

// A hexadecimal number shows the value's bit pattern (a negative status code
// reads 0x80043045), a decimal one its sign.
template <class U>
MessageFormatter& MessageFormatter::InsertUnsigned(U v, bool negative) {
    std::u16string text;
    if (hex_next_)
        text = u"0x" + Digits(v, 16);
    else
        text = (negative ? u"-" : u"") + Digits(v, 10);
    hex_next_ = false;
    args_.push_back(std::move(text));
    return *this;
}

MessageFormatter& MessageFormatter::operator<<(int v) {
    // Hexadecimal keeps the bits, so -1 becomes 0xFFFFFFFF; decimal splits -5 into the magnitude 5
    // and a sign.
    return hex_next_ ? InsertUnsigned(static_cast<unsigned int>(v), false)
                     : InsertUnsigned(Magnitude<unsigned int>(v), v < 0);
}
MessageFormatter& MessageFormatter::operator<<(unsigned int v) { return InsertUnsigned(v, false); }
MessageFormatter& MessageFormatter::operator<<(long v) {
    return hex_next_ ? InsertUnsigned(static_cast<unsigned long>(v), false)
                     : InsertUnsigned(Magnitude<unsigned long>(v), v < 0);
}
MessageFormatter& MessageFormatter::operator<<(unsigned long v) { return InsertUnsigned(v, false); }
MessageFormatter& MessageFormatter::operator<<(long long v) {
    return hex_next_ ? InsertUnsigned(static_cast<unsigned long long>(v), false)
                     : InsertUnsigned(Magnitude<unsigned long long>(v), v < 0);
}
MessageFormatter& MessageFormatter::operator<<(unsigned long long v) { return InsertUnsigned(v, false); }

// Addresses are always hexadecimal and leave a pending radix for the next number.
MessageFormatter& MessageFormatter::operator<<(const void* p) {
    args_.push_back(u"0x" + Digits(reinterpret_cast<uintptr_t>(p), 16));
    return *this;
}

MessageFormatter& MessageFormatter::operator<<(const char* text) {
    args_.push_back(text != nullptr ? KorBase::MultiByteToWideChar(text, false) : std::u16string(kNullText));
    return *this;
}

MessageFormatter& MessageFormatter::operator<<(const char16_t* text) {
    args_.push_back(text != nullptr ? std::u16string(text) : std::u16string(kNullText));
    return *this;
}

MessageFormatter& MessageFormatter::operator<<(const std::string& text) {
    args_.push_back(KorBase::MultiByteToWideChar(text, false));
    return *this;
}

MessageFormatter& MessageFormatter::operator<<(const std::u16string& text) {
    args_.push_back(text);
    return *this;
}

MessageFormatter& MessageFormatter::operator<<(const FormatManipulator& m) {
    return m.apply != nullptr ? m.apply(*this) : *this;
}

std::u16string MessageFormatter::Format(const std::u16string& format) const {
    std::u16string out;
    out.reserve(format.size());
    // Marks by value, not by placeholder, so a value named twice is filled in twice and not
    // appended.
    std::vector<bool> used(args_.size(), false);
    for (size_t at = 0; at < format.size();) {
        if (format[at] != u'%') {
            out.push_back(format[at++]);
            continue;
        }
        const size_t start = at++;
        // Moves at past the digits, so start to at spans the whole placeholder if it has to be
        // copied unchanged.
        const size_t n = PlaceholderNumber(format, at);
        if (n >= 1 && n <= args_.size()) {
            // The inserted value is not scanned again, so a %1 inside an argument is plain text.
            out += args_[n - 1];
            used[n - 1] = true;
        } else {
            out.append(format, start, at - start);
        }
    }
    // With values a and b, "port %2" becomes "port b a".
    for (size_t i = 0; i < args_.size(); ++i) {
        if (used[i]) continue;
        if (!out.empty() && out.back() != u' ') out.push_back(u' ');
        out += args_[i];
    }
    return out;
}

void MessageFormatter::Clear() {
    args_.clear();
    // A switch left pending would turn the next record's first number hexadecimal.
    hex_next_ = false;
}

}  // namespace KorResource
