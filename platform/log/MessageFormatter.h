// Public: the argument collector of a log record (%1, %2, ... in insertion order).
#pragma once

#include <string>
#include <vector>

#include "R7PlatformExport.h"

namespace KorResource {

class MessageFormatter;

// A radix switch inserted before a number (ZELFormat::Dec, ZELFormat::WideHex).
struct FormatManipulator {
    MessageFormatter& (*apply)(MessageFormatter&);
};

// Each insertion renders one value and returns the formatter; the n-th value
// fills %n. Numbers are decimal unless WideHex was inserted before them; the
// radix applies to the next number only. Pointers render as 0x-prefixed
// hexadecimal, a null text as "(null)".
class R7PLATFORM_API MessageFormatter {
public:
    MessageFormatter();

    MessageFormatter& operator<<(int v);
    MessageFormatter& operator<<(unsigned int v);
    MessageFormatter& operator<<(long v);
    MessageFormatter& operator<<(unsigned long v);
    MessageFormatter& operator<<(long long v);
    MessageFormatter& operator<<(unsigned long long v);
    MessageFormatter& operator<<(const void* p);
    MessageFormatter& operator<<(const char* text);
    MessageFormatter& operator<<(const char16_t* text);
    MessageFormatter& operator<<(const std::string& text);
    MessageFormatter& operator<<(const std::u16string& text);
    MessageFormatter& operator<<(const FormatManipulator& m);

    void SetHexNext(bool hex) { hex_next_ = hex; }
    const std::vector<std::u16string>& Arguments() const { return args_; }
    // Fills the placeholders of format; arguments no placeholder names are
    // appended after a space, so no inserted value is lost.
    std::u16string Format(const std::u16string& format) const;
    void Clear();

private:
    template <class U>
    MessageFormatter& InsertUnsigned(U v, bool negative);
    std::vector<std::u16string> args_;
    bool hex_next_;
};

}  // namespace KorResource
