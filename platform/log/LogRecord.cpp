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

// The source text a literal of this text has, wide ("L\"...\"") or narrow.
bool IsLiteralOf(const std::string& source, const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        if (c == '\n') {
            literal += "\\n";
        } else {
            if (c == '"' || c == '\\') literal += '\\';
            literal += c;
        }
    }
    literal += '"';
    return source == literal || source == "L" + literal;
}

// Line ends and other control characters as escapes, so a record is one line.
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string LogRecord::TextUtf8() const { return KorBase::WideCharToMultiByte(text, false); }

// "<time> <category>/<level> [<thread>] <text>", and for a record by message
// id "... [<thread>] <NAME> (0x800436F9): <text>", since its text is a
// generic one.
std::string LogRecord::ToLine() const {
    std::string line =
        UtcTimestamp(time_us) + " " + category + "/" + level + " [" + std::to_string(thread) + "] ";
    const std::string body = TextUtf8();
    if (message_id != 0) {
        char id[32];
        std::snprintf(id, sizeof id, "(0x%08X): ", message_id);
        return line + OneLine(source.empty() ? std::string() : source + " ") + id + OneLine(body);
    }
    line += OneLine(body);
    if (level == "Trace" && !source.empty() && !IsLiteralOf(source, body)) line += " | " + OneLine(source);
    return line;
}

LogSink::~LogSink() = default;

}  // namespace KorLog
