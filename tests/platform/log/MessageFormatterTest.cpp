// Placeholders, appended arguments, number rendering and the manipulators.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <thread>

#include "KorLog.h"
#include "Strings.h"
#include "StrongPtr.h"

namespace {

using Insert = std::function<void(KorResource::MessageFormatter&)>;

// One row of the table: the test runs insert on a fresh formatter, renders format with it and
// compares the result, as UTF-8, with expected.
struct FormatCase {
    // Shown on failure and also turned into the test's name, so two rows must differ in more than
    // punctuation or spaces: names that become equal are rejected by GoogleTest.
    const char* name;
    const char16_t* format;
    // Takes the formatter by reference because the arguments and a pending radix must still be in
    // it when the test calls Format.
    Insert insert;
    const char* expected;
};

// Arguments that no placeholder names are added at the end, with a space before each unless the
// text is empty or already ends in one: "%2" with 1, 2, 3 gives "2", then " 1" and " 3".
const FormatCase kCases[] = {
    {"one argument appended after the text's space", u"Server = ", [](auto& f) { f << "127.0.0.1"; },
     "Server = 127.0.0.1"},
    {"appended argument gets a space", u"ended", [](auto& f) { f << 3; }, "ended 3"},
    {"empty format takes the argument alone", u"", [](auto& f) { f << u"x"; }, "x"},
    {"placeholders in argument order", u"%1::%2: unknown exception caught",
     [](auto& f) {
         f << "ZELNetServerI"
           << "stop";
     },
     "ZELNetServerI::stop: unknown exception caught"},
    {"placeholders out of order and repeated", u"%2-%1-%2", [](auto& f) { f << 1 << 2; }, "2-1-2"},
    {"placeholder without argument stays", u"a=%1 b=%3", [](auto& f) { f << 7; }, "a=7 b=%3"},
    {"percent without digits stays", u"100% %x %", [](auto& f) { (void)f; }, "100% %x %"},
    {"zero is no placeholder", u"%0", [](auto& f) { f << 5; }, "%0 5"},
    {"unnamed arguments appended in order", u"%2", [](auto& f) { f << 1 << 2 << 3; }, "2 1 3"},
    {"two-digit placeholder", u"%10/%1",
     [](auto& f) {
         // Reading "%10" as "%1" and a literal 0 would also print "10/1"; only the tail tells the
         // two apart, since 10 would then be left over and appended after 9.
         for (int i = 1; i <= 10; ++i) f << i;
     },
     "10/1 2 3 4 5 6 7 8 9"},
    {"huge placeholder number stays", u"%99999999999999999999", [](auto& f) { f << 1; },
     "%99999999999999999999 1"},
    {"negative and extreme decimals", u"%1 %2 %3 %4",
     [](auto& f) { f << -42 << INT_MIN << LLONG_MIN << ULLONG_MAX; },
     "-42 -2147483648 -9223372036854775808 18446744073709551615"},
    {"hex shows the bit pattern without leading zeros", u"%1 %2 %3",
     [](auto& f) {
         // The cast makes the value a negative int, so widening it with its sign before printing
         // would show as extra leading F digits. The manipulator is repeated because each one
         // serves a single number.
         f << ZELFormat::WideHex << static_cast<int>(0x80043045u) << ZELFormat::WideHex << 0u
           << ZELFormat::WideHex << 0xABCul;
     },
     "0x80043045 0x0 0xABC"},
    {"hex applies to the next number only", u"%1 %2", [](auto& f) { f << ZELFormat::WideHex << 255 << 255; },
     "0xFF 255"},
    {"hex waits past texts for its number", u"%1 %2",
     [](auto& f) { f << ZELFormat::WideHex << "socket" << 16; }, "socket 0x10"},
    {"dec cancels a pending hex", u"%1", [](auto& f) { f << ZELFormat::WideHex << ZELFormat::Dec << -1; },
     "-1"},
    {"hex of a negative long is its 64-bit pattern", u"%1", [](auto& f) { f << ZELFormat::WideHex << -1L; },
     "0xFFFFFFFFFFFFFFFF"},
    {"null texts", u"%1 %2",
     [](auto& f) { f << static_cast<const char*>(nullptr) << static_cast<const char16_t*>(nullptr); },
     "(null) (null)"},
    {"pointers in hex", u"this=%1 null=%2",
     [](auto& f) { f << reinterpret_cast<const void*>(0x7f00ab) << static_cast<const void*>(nullptr); },
     "this=0x7F00AB null=0x0"},
    {"narrow text is UTF-8", u"%1", [](auto& f) { f << std::string("caf\xC3\xA9"); }, "caf\xC3\xA9"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase; without it a failure would show the row's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Formatting : public ::testing::TestWithParam<FormatCase> {};

}  // namespace

// Wrong placeholder parsing, a radix that sticks or leaks, or a dropped
// argument all show in the text of a record.
TEST_P(Formatting, RendersTheRecordText) {
    // A local formatter, not the thread's shared one, so no row can see what another left behind.
    KorResource::MessageFormatter f;
    GetParam().insert(f);
    EXPECT_EQ(KorBase::WideCharToMultiByte(f.Format(GetParam().format), false), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Formatting, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase>& case_info) {
                             std::string name;
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "two-digit placeholder" becomes "two_digit_placeholder".
                             for (const char* p = case_info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A formatter that keeps the arguments or the pending radix of the previous
// record would corrupt the next record written on the same thread.
TEST(MessageFormatter, FetchGivesAnEmptyFormatter) {
    KorBase::StrongPtr<KorLog::Router> router(
        KorLog::CreateRouter("Test", "Trace", KorSynch::LOCK_CATEGORY_LEAF));
    for (int round = 0; round < 6; ++round) {
        KorResource::MessageFormatter& f = KorLog::GetMessageFormatter();
        EXPECT_TRUE(f.Arguments().empty());
        f << 1 << ZELFormat::WideHex;
        // Odd rounds drop the formatter with an argument and a pending hex still in it, so the
        // next fetch must clear both even when no record was logged. Round 5 leaves that state for
        // the check after the loop.
        if (round % 2 == 0) KorLog::LogMessage(*router, u"%1", f, "L\"%1\"");
    }
    KorResource::MessageFormatter& f = KorLog::GetMessageFormatter();
    f << 10;
    // A hex left pending by the last round would give "0xA" here.
    EXPECT_EQ(f.Arguments().at(0), u"10");
}

// A record written while evaluating an argument of another record must not
// mix its arguments into the outer one.
TEST(MessageFormatter, NestedRecordsKeepTheirArguments) {
    KorLog::MemorySink sink;
    KorLog::LogSink* previous = KorLog::InstallSink(&sink);
    KorBase::StrongPtr<KorLog::Router> router(
        KorLog::CreateRouter("Test", "Error", KorSynch::LOCK_CATEGORY_LEAF));
    const auto describe = [&] {
        KorResource::MessageFormatter& inner = KorLog::GetMessageFormatter();
        inner << "inner";
        KorLog::LogMessage(*router, u"note %1", inner, "L\"note %1\"");
        return 42;
    };
    // Fetched and partly filled before describe() fetches again, so both formatters are in use at
    // once on this thread; handing out the same emptied one would lose "first".
    KorResource::MessageFormatter& outer = KorLog::GetMessageFormatter();
    outer << "first";
    // describe() logs its own record before 42 is inserted, which is why the inner note comes
    // first in the sink.
    outer << describe();
    KorLog::LogMessage(*router, u"outer %1 %2", outer, "L\"outer %1 %2\"");
    // Must come before the assertions: a failing ASSERT returns at once, and the log would keep a
    // pointer to the destroyed local sink.
    KorLog::InstallSink(previous);
    const auto records = sink.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].TextUtf8(), "note inner");
    EXPECT_EQ(records[1].TextUtf8(), "outer first 42");
}

// Threads sharing one formatter would mix their arguments.
TEST(MessageFormatter, EachThreadHasItsOwn) {
    KorResource::MessageFormatter* main_formatter = &KorLog::GetMessageFormatter();
    KorResource::MessageFormatter* other = nullptr;
    // The address is only compared, never dereferenced, as the thread that fetched it has ended by
    // then; the join also makes reading it free of a race.
    std::thread t([&] { other = &KorLog::GetMessageFormatter(); });
    t.join();
    EXPECT_NE(other, main_formatter);
}
