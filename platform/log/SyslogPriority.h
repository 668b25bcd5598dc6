// Internal: the "<N>" priority that journald and syslog read at the start of a line.
#pragma once

#include <cstdio>
#include <string>

namespace KorLog {

// "<3>" for Error, "<4>" for Warning, "<7>" for Trace, "<6>" (info) for a
// level of another name.
std::string SyslogPriorityPrefix(const std::string& level);

// Whether the lines written to out carry the prefix: R7NET_LOG_PRIORITY
// "on" or "off", else ("auto", unset, or a value it warns about) when out
// is the journal's stream, as systemd names it in JOURNAL_STREAM.
bool WantsSyslogPriority(std::FILE* out);

}  // namespace KorLog
