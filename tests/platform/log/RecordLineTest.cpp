// How a record is written out: one readable line, and bursts of the same
// record folded into a count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KorLog.h"

namespace {

// 2026-12-22T06:00:00Z, so that every expected line can be written out.
constexpr int64_t kStartUs = 1797919200LL * 1000000;

KorLog::LogRecord Record(const std::string& level, const std::u16string& text, const std::string& source,
                         int64_t time_us = kStartUs, unsigned int message_id = 0) {
    KorLog::LogRecord record;
    record.category = "Network Classes";
    record.level = level;
    record.time_us = time_us;
    record.thread = 7;
    record.text = text;
    record.source = source;
    record.message_id = message_id;
    return record;
}

// A record's source text must show only where it tells more than the text,
// a message id must be named, and no text may break the one-line form.
TEST(RecordLine, ShowsTheTextOnceOnOneLine) {
    const std::string head = "2026-12-22T06:00:00.000000Z Network Classes/";
    const struct {
        KorLog::LogRecord record;
        std::string line;
    } cases[] = {
        {Record("Warning", u"ZELNetConnection::set_options(TCP_NODELAY) failed",
                "L\"ZELNetConnection::set_options(TCP_NODELAY) failed\""),
         head + "Warning [7] ZELNetConnection::set_options(TCP_NODELAY) failed"},
        {Record("Error", u"ZELNetStream::net_write(), socket send() error - error code = 10054",
                "L\"ZELNetStream::net_write(), socket send() error - error code = %1\""),
         head + "Error [7] ZELNetStream::net_write(), socket send() error - error code = 10054"},
        {Record("Trace", u"ZELNetConnection::Read(iSize=0)", "L\"ZELNetConnection::Read(iSize=%1)\""),
         head + "Trace [7] ZELNetConnection::Read(iSize=0) | L\"ZELNetConnection::Read(iSize=%1)\""},
        {Record("Trace", u"say \"hi\"", "L\"say \\\"hi\\\"\""), head + "Trace [7] say \"hi\""},
        {Record("Error", u"Every connect attempt failed", "E_ZEL_CONNECT_FAILED", kStartUs, 0x80043705u),
         head + "Error [7] E_ZEL_CONNECT_FAILED (0x80043705): Every connect attempt failed"},
        {Record("Error", u"first\nsecond\tthird\x01", "\"first\\nsecond\tthird\x01\""),
         head + "Error [7] first\\nsecond\\tthird\\x01"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.record.ToLine());
}

class RepeatedRecords : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/r7net-repeats-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = path;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Writes the records through a file sink, which then ends; its lines.
    std::vector<std::string> Written(const std::vector<KorLog::LogRecord>& records) {
        std::ofstream(path_, std::ios::trunc).close();
        {
            KorLog::FileSink sink(path_);
            for (const KorLog::LogRecord& record : records) sink.Write(record);
        }
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string path_;
};

// A peer flood must cost a line or two, not a line per peer: a burst of one
// record within a second is written once and then counted.
TEST_F(RepeatedRecords, BurstIsWrittenOnceThenCounted) {
    const std::u16string reset = u"ZELNetStream::net_write(), socket send() error - error code = 10054";
    std::vector<KorLog::LogRecord> records;
    for (int i = 0; i < 300; ++i) records.push_back(Record("Error", reset, "", kStartUs + i * 3000));
    records.push_back(Record("Error", u"Closing idle connetion. socket = 9", "", kStartUs + 1500000));
    const std::vector<std::string> lines = Written(records);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(records[0].ToLine(), lines[0]);
    EXPECT_EQ(records[299].ToLine() + " (repeated 299 times)", lines[1]);
    EXPECT_EQ(records[300].ToLine(), lines[2]);
}

// Only the same text at the same level is a repeat; a record after the
// second is over starts afresh; a single held one is written as it was;
// what is held when the sink ends is not lost.
TEST_F(RepeatedRecords, OnlyTheSameRecordWithinASecondIsHeld) {
    const auto a = [](const char* level, int64_t after_us) {
        return Record(level, u"A", "", kStartUs + after_us);
    };
    const struct {
        const char* name;
        std::vector<KorLog::LogRecord> records;
        std::vector<std::string> lines;
    } cases[] = {
        {"other level",
         {a("Error", 0), a("Warning", 10)},
         {a("Error", 0).ToLine(), a("Warning", 10).ToLine()}},
        {"other text",
         {a("Error", 0), Record("Error", u"B", "", kStartUs + 10)},
         {a("Error", 0).ToLine(), Record("Error", u"B", "", kStartUs + 10).ToLine()}},
        {"after the second",
         {a("Error", 0), a("Error", 1000000)},
         {a("Error", 0).ToLine(), a("Error", 1000000).ToLine()}},
        {"one held",
         {a("Error", 0), a("Error", 500000)},
         {a("Error", 0).ToLine(), a("Error", 500000).ToLine()}},
        {"held at the end",
         {a("Error", 0), a("Error", 1), a("Error", 2)},
         {a("Error", 0).ToLine(), a("Error", 2).ToLine() + " (repeated 2 times)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.lines, Written(c.records)) << c.name;
}

// A flood of many connections must cost a few lines a second even where
// each record names its own port or socket, or the peer varies what the text
// says (a length): such records fold by their template. Distinct addresses
// stay apart up to the template's lines, and Trace is never folded so.
TEST_F(RepeatedRecords, RecordsDifferingByPortSocketOrValueFold) {
    const auto many = [](const char* level, const std::string& source, auto text_of) {
        std::vector<KorLog::LogRecord> records;
        for (int i = 0; i < 300; ++i) {
            const std::string text = text_of(i);
            records.push_back(
                Record(level, std::u16string(text.begin(), text.end()), source, kStartUs + i * 3000));
        }
        return records;
    };
    const auto port = [](int i) {
        return "Closing the connection from 127.0.0.1:" + std::to_string(40000 + i) +
               ": a frame length out of range";
    };
    const auto port6 = [](int i) {
        return "TLS handshake with [2001:db8::7]:" + std::to_string(40000 + i) + " failed: http request";
    };
    const auto socket = [](int i) { return "Closing idle connetion. socket = " + std::to_string(10 + i); };
    const auto length = [](int i) {
        return "received length " + std::to_string(1000000000 + i) + " is out of range";
    };
    const auto address = [](int i) { return "connection from 10.0.0." + std::to_string(i % 2) + " closed"; };
    const struct {
        const char* name;
        std::vector<KorLog::LogRecord> records;
        std::vector<size_t> written;  // records whose own line comes first
        std::string summary;          // the last line
    } cases[] = {
        {"ports",
         many("Warning", "L\"Closing the connection from %1: %2\"", port),
         {0},
         " (repeated 299 times)"},
        {"IPv6 ports", many("Error", "E_ZEL_TLS_HANDSHAKE_FAILED", port6), {0}, " (repeated 299 times)"},
        {"sockets",
         many("Error", "L\"Closing idle connetion. socket = %1\"", socket),
         {0},
         " (repeated 299 times)"},
        {"lengths",
         many("Warning", "L\"received length %1 is out of range\"", length),
         {0, 1, 2, 3, 4},
         " (and 295 more like it)"},
        {"addresses", many("Warning", "L\"connection from %1 closed\"", address), {0, 1}, ""},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = Written(c.records);
        ASSERT_GE(lines.size(), c.written.size()) << c.name;
        for (size_t i = 0; i < c.written.size(); ++i)
            EXPECT_EQ(c.records[c.written[i]].ToLine(), lines[i]) << c.name;
        EXPECT_LE(lines.size(), c.written.size() + 2) << c.name;
        if (!c.summary.empty()) {
            EXPECT_EQ(c.records.back().ToLine() + c.summary, lines.back()) << c.name;
        }
    }
    const std::vector<KorLog::LogRecord> traces = many("Trace", "L\"socket = %1\"", socket);
    EXPECT_EQ(Written(traces).size(), traces.size());
}

// Words of R7NET_LOG that are no level must be reported, not silently taken
// for the default.
TEST(LogSettings, ListsWordsThatAreNoLevel) {
    std::vector<std::string> unknown;
    const KorLog::LevelSelection s = KorLog::ParseLogLevels(" bogus , error,Tracee,,none", &unknown);
    EXPECT_TRUE(s.error);
    EXPECT_EQ((std::vector<std::string>{"bogus", "Tracee"}), unknown);
}

}  // namespace
