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
// radix applies to the next number only (texts in between leave it pending).
// Hexadecimal is upper case after 0x, without leading zeros, and shows the
// value's bit pattern in its own width (an int status reads 0x80043045).
// Pointers render the same way whatever the radix, a null text as "(null)".
// Not for sharing between threads; each thread fetches its own.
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
    // Fills the placeholders of format: %n is '%' and the whole run of digits
    // after it (so %10 is the tenth value). A placeholder without a value, %0
    // and a '%' without digits stay as written. Values that no placeholder
    // names are appended in order, each after a space (none is added when
    // the text already ends in one), so no inserted value is lost.
    std::u16string Format(const std::u16string& format) const;
    void Clear();

private:
    template <class U>
    MessageFormatter& InsertUnsigned(U v, bool negative);
    std::vector<std::u16string> args_;
    bool hex_next_;
};

}  // namespace KorResource
