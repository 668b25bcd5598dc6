// The "<N>" priority that journald and syslog read from the start of each
// line, on standard error when it is the journal or when a setting asks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "KorLog.h"

namespace {

// Sets an environment variable (or unsets it for nullopt) for its lifetime.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

KorLog::LogRecord Record(const std::string& level, const std::u16string& text) {
    KorLog::LogRecord record;
    record.category = "Network Classes";
    record.level = level;
    record.time_us = 1766390000000000;
    record.thread = 7;
    record.text = text;
    record.message_id = 0;
    return record;
}

// The records of each level, an Error repeated so that its count line is
// written at the end too.
std::vector<KorLog::LogRecord> RecordsOfEachLevel() {
    return {Record("Error", u"send failed"), Record("Warning", u"option refused"), Record("Trace", u"step"),
            Record("Error", u"send failed")};
}

std::string JournalStreamOf(int fd) {
    struct stat status {};
    EXPECT_EQ(fstat(fd, &status), 0);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

class SyslogPriority : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/r7net-priority-XXXXXX";
        fd_ = mkstemp(path);
        ASSERT_GE(fd_, 0);
        path_ = path;
    }
    void TearDown() override {
        close(fd_);
        std::remove(path_.c_str());
    }

    std::vector<std::string> Lines() const {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    int fd_ = -1;
    std::string path_;
};

TEST_F(SyslogPriority, StandardErrorThatIsTheJournalGetsEachLevelsPriority) {
    // Catches records that reach the journal without their priority, so all
    // land at one level, or a count line that loses it.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(fd_, STDERR_FILENO), 0);
    {
        ScopedVariable setting("R7NET_LOG_PRIORITY", std::nullopt);
        ScopedVariable journal("JOURNAL_STREAM", JournalStreamOf(STDERR_FILENO));
        KorLog::FileSink sink;
        for (const KorLog::LogRecord& record : RecordsOfEachLevel()) sink.Write(record);
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    const char* const expected[] = {"<3>", "<4>", "<7>", "<3>"};
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 3), expected[i]) << lines[i];
    EXPECT_NE(lines[0].find("Network Classes/Error [7] send failed"), std::string::npos) << lines[0];
}

TEST_F(SyslogPriority, PrefixOnlyWhereTheSettingOrTheJournalAsks) {
    // Catches a prefix written into a plain file or pipe that merely
    // inherited JOURNAL_STREAM, a setting that is not obeyed, or a bad
    // setting that turns the prefix on.
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        bool journal_is_this_file;
        bool prefixed;
    };
    const Case cases[] = {
        {"unset, not the journal", std::nullopt, false, false},
        {"unset, the journal", std::nullopt, true, true},
        {"auto, the journal", std::string("auto"), true, true},
        {"on, not the journal", std::string("on"), false, true},
        {"off, the journal", std::string("off"), true, false},
        {"bad value falls back to auto", std::string("yes"), false, false},
    };
    for (const Case& c : cases) {
        ScopedVariable setting("R7NET_LOG_PRIORITY", c.setting);
        ScopedVariable journal("JOURNAL_STREAM", c.journal_is_this_file ? JournalStreamOf(fd_) : "1:1");
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        {
            KorLog::FileSink sink(path_);
            sink.Write(Record("Warning", u"option refused"));
        }
        const std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].rfind("<4>", 0) == 0, c.prefixed) << c.name << ": " << lines[0];
    }
}

}  // namespace
