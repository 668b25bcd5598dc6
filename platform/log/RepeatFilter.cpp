/*
 * Turns each incoming record into the lines to write at once. Admit first closes bursts whose
 * window has run out, then either counts the record into an open burst with the same key or writes
 * it. Time comes from the records alone, so a summary waits for the next record or for Flush.
 */
#include "RepeatFilter.h"

#include "SyslogPriority.h"

namespace KorLog {

namespace {

constexpr int64_t kWindowUs = 1000000;
// Beyond this many different records in one second the rest are written as
// they come: the filter must not become the memory a flood grows into.
constexpr size_t kMaxTracked = 4096;

std::string KeyOf(const LogRecord& record) {
    return record.category + '\n' + record.level + '\n' + record.TextUtf8();
}

}  // namespace

std::vector<std::string> RepeatFilter::Admit(const LogRecord& record) {
    std::vector<std::string> lines;
    // Runs before the lookup, so a repeat arriving after its window is written as new instead of
    // being counted into the old burst.
    closeExpired(record.time_us, lines);
    const std::string key = KeyOf(record);
    const auto found = bursts_.find(key);
    if (found != bursts_.end()) {
        ++found->second.held;
        found->second.last = record;
        return lines;
    }
    if (bursts_.size() < kMaxTracked) {
        Burst& burst = bursts_[key];
        burst.start_us = record.time_us;
        // A key enters and leaves both containers together; closeExpired relies on this when it
        // uses its lookup unchecked.
        order_.push_back(key);
    }
    lines.push_back(lineOf(record));
    return lines;
}

std::vector<std::string> RepeatFilter::Flush() {
    std::vector<std::string> lines;
    for (const std::string& key : order_) summarise(bursts_[key], lines);
    bursts_.clear();
    order_.clear();
    return lines;
}

void RepeatFilter::closeExpired(int64_t now_us, std::vector<std::string>& lines) {
    while (!order_.empty()) {
        const auto burst = bursts_.find(order_.front());
        if (now_us - burst->second.start_us < kWindowUs) return;
        summarise(burst->second, lines);
        bursts_.erase(burst);
        order_.pop_front();
    }
}

void RepeatFilter::summarise(const Burst& burst, std::vector<std::string>& lines) const {
    if (burst.held == 0) return;
    std::string line = lineOf(burst.last);
    // Three equal records within a second give the first line at once, then one ending in "
    // (repeated 2 times)".
    if (burst.held > 1) line += " (repeated " + std::to_string(burst.held) + " times)";
    lines.push_back(std::move(line));
}

std::string RepeatFilter::lineOf(const LogRecord& record) const {
    return priority_prefix_ ? SyslogPriorityPrefix(record.level) + record.ToLine() : record.ToLine();
}

}  // namespace KorLog
