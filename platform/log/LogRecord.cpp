#include "LogRecord.h"

#include <cstdio>
#include <ctime>

#include "Strings.h"

namespace KorLog {

namespace {

// "2026-12-21T23:51:12.123456Z"
std::string UtcTimestamp(int64_t time_us) {
    const std::time_t seconds = static_cast<std::time_t>(time_us / 1000000);
    const long micros = static_cast<long>(time_us % 1000000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  micros < 0 ? 0 : micros);
    return text;
}

}  // namespace

std::string LogRecord::TextUtf8() const { return KorBase::WideCharToMultiByte(text, false); }

// "<time> <category>/<level> [<thread>] <text> | <source>"; a record written
// by message id also shows the id, since its text may be a generic one.
std::string LogRecord::ToLine() const {
    std::string line =
        UtcTimestamp(time_us) + " " + category + "/" + level + " [" + std::to_string(thread) + "] ";
    if (message_id != 0) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X ", message_id);
        line += id;
    }
    return line + TextUtf8() + " | " + source;
}

LogSink::~LogSink() = default;

}  // namespace KorLog
