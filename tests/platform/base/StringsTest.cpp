// UTF-8 <-> UTF-16 conversion: valid text, surrogate pairs, malformed input.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Strings.h"

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

const Utf8Case kUtf8Cases[] = {
    {"ascii", "Server = 127.0.0.1", u"Server = 127.0.0.1"},
    {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
    {"three bytes", "\xE2\x82\xAC 5", u"\u20AC 5"},
    {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    {"embedded nul kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"sequence cut at the end", "ab\xE2\x82", u"ab\xFFFD"},
    {"lead byte alone at the end", "ab\xF0", u"ab\xFFFD"},
    {"sequence cut before ascii",
     "\xE2\x82"
     "A",
     u"\xFFFD"
     "A"},
    {"stray continuation byte",
     "a\x80"
     "b",
     u"a\xFFFD"
     "b"},
    {"overlong two-byte form", "\xC0\xAF", u"\xFFFD\xFFFD"},
    {"overlong three-byte form", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
    {"invalid byte",
     "\xFF"
     "x",
     u"\xFFFD"
     "x"},
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

}  // namespace

// A decoder that mis-sizes sequences, accepts overlong or surrogate forms, or
// swallows the bytes after a broken sequence gives the wrong text here.
TEST_P(Utf8ToUtf16, ConvertsOrReplacesWithFFFD) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(KorBase::MultiByteToWideChar(c.utf8, false), c.utf16);
    if (c.utf8.find('\0') == std::string::npos) {
        EXPECT_EQ(KorBase::MultiByteToWideChar(c.utf8.c_str(), true), c.utf16);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUtf16, ::testing::ValuesIn(kUtf8Cases),
                         [](const ::testing::TestParamInfo<Utf8Case>& case_info) {
                             std::string name;
                             for (const char* p = case_info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Unpaired surrogates must not be written out as invalid UTF-8, and a valid
// pair must become one four-byte sequence rather than two three-byte ones.
TEST(WideCharToMultiByte, EncodesPairsAndReplacesLoneSurrogates) {
    const struct {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"plain", "plain"},
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {u"a\xD83D", "a\xEF\xBF\xBD"},
        {u"\xDE00"
         "b",
         "\xEF\xBF\xBD"
         "b"},
        {u"\xD83D"
         "b",
         "\xEF\xBF\xBD"
         "b"},
        {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KorBase::WideCharToMultiByte(c.utf16, false), c.utf8);
        EXPECT_EQ(KorBase::WideCharToMultiByte(c.utf16.c_str(), false), c.utf8);
    }
}

// Null pointers come from callers' optional texts and must not crash.
TEST(Strings, NullTextGivesEmptyText) {
    EXPECT_EQ(KorBase::MultiByteToWideChar(static_cast<const char*>(nullptr), false), u"");
    EXPECT_EQ(KorBase::WideCharToMultiByte(static_cast<const char16_t*>(nullptr), false), "");
}

// Every code point must survive a round trip, across the surrogate range
// boundaries where an off-by-one in the pair arithmetic would show.
TEST(Strings, RoundTripKeepsEveryCodePointClass) {
    const char32_t points[] = {0x1,    0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,
                               0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    for (char32_t cp : points) {
        std::u16string wide;
        if (cp < 0x10000) {
            wide.push_back(static_cast<char16_t>(cp));
        } else {
            wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        EXPECT_EQ(KorBase::MultiByteToWideChar(KorBase::WideCharToMultiByte(wide, false), false), wide)
            << "code point " << static_cast<unsigned long>(cp);
    }
}
