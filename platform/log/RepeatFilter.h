// Internal: keeps a burst of identical records from flooding a log file.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "LogRecord.h"

namespace KorLog {

// A record whose category, level and text match one written less than a
// second before (by the records' own times) is held back and counted; when
// that second is over, one line stands for all of them: the last one's line
// with " (repeated N times)", or the line itself when only one was held.
// Peers that fail alike in their hundreds thus cost two lines a second.
// Not thread-safe: its sink's writes are serialised.
class RepeatFilter {
public:
    // iPriorityPrefix: each line starts with the syslog priority of its level.
    explicit RepeatFilter(bool iPriorityPrefix = false) : priority_prefix_(iPriorityPrefix) {}
    // The lines to write now for this record: summaries of bursts that are
    // over, then the record's own line unless it is held back.
    std::vector<std::string> Admit(const LogRecord& record);
    // Summaries of every burst still open (at the end of the sink).
    std::vector<std::string> Flush();

private:
    struct Burst {
        int64_t start_us = 0;
        unsigned long held = 0;
        LogRecord last;
    };

    void closeExpired(int64_t now_us, std::vector<std::string>& lines);
    void summarise(const Burst& burst, std::vector<std::string>& lines) const;
    std::string lineOf(const LogRecord& record) const;

    // Keyed by category, level and text; `order` lists the keys by start.
    std::unordered_map<std::string, Burst> bursts_;
    std::deque<std::string> order_;
    bool priority_prefix_;
};

}  // namespace KorLog
