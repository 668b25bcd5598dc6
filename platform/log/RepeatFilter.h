// Internal: keeps a burst of identical records from flooding a log file.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "LogRecord.h"

namespace KorLog {

// text with a peer's port after its IPv4 address and a socket number after
// "socket" each written '#': what the fold compares.
std::string FoldedText(const std::string& text);

// A record whose category, level and text match one written less than a
// second before (by the records' own times) is held back and counted; when
// that second is over, one line stands for all of them: the last one's line
// with " (repeated N times)", or the line itself when only one was held.
// Peers that fail alike in their hundreds thus cost two lines a second.
// Error and Warning texts are compared without the peer's port and the
// socket number (FoldedText), and past a few lines of one template (the
// record's source text) in a second the rest of them are counted in one
// line, " (and N more like it)": a flood of many peers, ports or lengths
// costs a bounded number of lines a second.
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
        bool by_template = false;  // records of one template past its lines
    };
    struct TemplateCount {
        int64_t start_us = 0;
        unsigned long lines = 0;
    };

    // Counts record into the open burst of key; false when there is none.
    bool hold(const std::string& key, const LogRecord& record);
    // Opens a burst at record; false when the filter tracks too many.
    bool open(const std::string& key, const LogRecord& record, bool by_template);
    void closeExpired(int64_t now_us, std::vector<std::string>& lines);
    void summarise(const Burst& burst, std::vector<std::string>& lines) const;
    std::string lineOf(const LogRecord& record) const;

    // Keyed by category, level and text; `order` lists the keys by start.
    std::unordered_map<std::string, Burst> bursts_;
    std::deque<std::string> order_;
    // Lines written of each template in its current second.
    std::unordered_map<std::string, TemplateCount> templates_;
    bool priority_prefix_;
};

}  // namespace KorLog
