// Public: the logging platform's calls, its settings and its test seams.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LogRecord.h"
#include "MessageFormatter.h"
#include "R7PlatformExport.h"
#include "Router.h"
#include "ZELFormat.h"

namespace KorLog {

// Brings the logging settings up: R7NET_LOG and R7NET_LOG_FILE are read once
// per process, by the first Initializer or by an earlier first use of the
// platform, and never again (a later first Initializer keeps what
// SetLevelEnabled and InstallSink changed). Counted; cheap after the first.
class R7PLATFORM_API Initializer {
public:
    Initializer();
    ~Initializer();
    Initializer(const Initializer&) = delete;
    Initializer& operator=(const Initializer&) = delete;
};

// The record forms. Callers test router.enabled first; the calls test it
// again, so a record on a disabled router is never written.
R7PLATFORM_API void LogString(Router& router, const char16_t* text, const char* source);
R7PLATFORM_API void LogString(Router& router, unsigned int message_id, const char* source);
R7PLATFORM_API void LogMessage(Router& router, const char16_t* format, KorResource::MessageFormatter& f,
                               const char* source);
R7PLATFORM_API void LogMessage(Router& router, const char* format, KorResource::MessageFormatter& f,
                               const char* source);
R7PLATFORM_API void LogMessage(Router& router, unsigned int message_id, KorResource::MessageFormatter& f,
                               const char* source);

// An emptied formatter of the calling thread for the record about to be
// written; LogMessage gives it back. A record built while another one is
// being built on the thread (inside an argument) gets a formatter of its own.
R7PLATFORM_API KorResource::MessageFormatter& GetMessageFormatter();

// Settings. Levels are matched case-insensitively ("error", "warning",
// "trace"); R7NET_LOG holds a comma list of them, or "all" or "none".
// Default: error and warning on, trace off. Records go to standard error,
// or to the file named by R7NET_LOG_FILE (appended).
R7PLATFORM_API void SetLevelEnabled(const std::string& level, bool enabled);
R7PLATFORM_API bool IsLevelEnabled(const std::string& level);

// The three known levels as a R7NET_LOG text selects them. Null or a text
// that names no known level (nor "all" or "none") gives the default; words
// that are no level are ignored (and listed in unknown, when given);
// surrounding blanks do not matter. The first Initializer warns once about
// the words of R7NET_LOG that it ignored.
struct LevelSelection {
    bool error;
    bool warning;
    bool trace;
};
R7PLATFORM_API LevelSelection ParseLogLevels(const char* text, std::vector<std::string>* unknown = nullptr);

// Replaces where records go; null restores the configured destination.
// Returns the previous sink.
R7PLATFORM_API LogSink* InstallSink(LogSink* sink);

// Text behind a message id (the library's status codes); RegisterMessageText
// adds or replaces one. Placeholders as in LogMessage.
R7PLATFORM_API void RegisterMessageText(unsigned int message_id, const std::u16string& text);
R7PLATFORM_API std::u16string MessageText(unsigned int message_id);

// Test seam: the n-th CreateRouter call from now (1 = the next) throws;
// 0 disarms.
R7PLATFORM_API void FailRouterCreation(int nth);
// Number of routers alive (tests check creation and destruction).
R7PLATFORM_API long LiveRouterCount();

class RepeatFilter;

// Writes each record as one line (LogRecord::ToLine) to standard error, or
// appends it to a file. The configured destination is one of these. A record
// that repeats one written less than a second before (same category, level
// and text) is held back and counted; one line "... (repeated N times)"
// follows when that second is over, at the next record or at Flush. Each
// line starts with the syslog priority of its level ("<3>" Error, "<4>"
// Warning, "<7>" Trace) when R7NET_LOG_PRIORITY is "on", or when it is
// "auto" or unset and the destination is the journal (JOURNAL_STREAM).
class R7PLATFORM_API FileSink : public LogSink {
public:
    // Standard error.
    FileSink();
    // Appends to path; when it cannot be opened, IsOpen() is false and the
    // records go to standard error.
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    void Write(const LogRecord& record) override;
    // Writes the counts of repeats still held back (the destructor does, too).
    void Flush();

private:
    void writeLines(const std::vector<std::string>& lines);

    std::FILE* file_;
    std::unique_ptr<RepeatFilter> repeats_;
};

// A sink that keeps records in memory, for tests and tools.
class R7PLATFORM_API MemorySink : public LogSink {
public:
    void Write(const LogRecord& record) override;
    std::vector<LogRecord> Records() const;
    // Records whose UTF-8 text contains needle.
    std::vector<LogRecord> Find(const std::string& needle) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace KorLog
