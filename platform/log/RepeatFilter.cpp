#include "RepeatFilter.h"

#include <cctype>

#include "SyslogPriority.h"

namespace KorLog {

namespace {

constexpr int64_t kWindowUs = 1000000;
// Beyond this many different records in one second the rest are written as
// they come: the filter must not become the memory a flood grows into.
constexpr size_t kMaxTracked = 4096;
// Different Error or Warning lines of one template written in one second;
// the rest of that second are held and counted in one line ("and N more").
// A peer that varies what it sends thus still costs a few lines a second.
constexpr unsigned long kLinesPerTemplate = 5;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Whether text ends in a dotted IPv4 address ("10.1.2.3").
bool EndsInIpv4Address(const std::string& text) {
    size_t at = text.size();
    for (int part = 0; part < 4; ++part) {
        size_t digits = 0;
        while (at > 0 && IsDigit(text[at - 1]) && digits < 3) {
            --at;
            ++digits;
        }
        if (digits == 0) return false;
        if (part < 3) {
            if (at == 0 || text[at - 1] != '.') return false;
            --at;
        }
    }
    return at == 0 || !IsDigit(text[at - 1]);
}

// Whether text ends in a bracketed IPv6 address ("[2001:db8::7]").
bool EndsInBracketedAddress(const std::string& text) {
    if (text.empty() || text.back() != ']') return false;
    const size_t open = text.rfind('[');
    if (open == std::string::npos || open + 2 >= text.size()) return false;
    for (size_t i = open + 1; i + 1 < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) && text[i] != ':' && text[i] != '.')
            return false;
    return true;
}

// Copies the digits at text[at] as one '#'; at moves past them.
bool MaskDigits(const std::string& text, size_t& at, std::string& out) {
    if (at >= text.size() || !IsDigit(text[at])) return false;
    while (at < text.size() && IsDigit(text[at])) ++at;
    out += '#';
    return true;
}

}  // namespace

// A peer's port ("10.1.2.3:51234", "[2001:db8::7]:51234") and a socket number ("socket = 17",
// "socket=17") differ from one connection to the next while the failure is
// the same one: the fold compares the text with each as '#', and the line
// written still carries them.
std::string FoldedText(const std::string& text) {
    static const std::string kSocket = "socket";
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ':' && (EndsInIpv4Address(out) || EndsInBracketedAddress(out)) &&
            at + 1 < text.size() && IsDigit(text[at + 1])) {
            out += ':';
            ++at;
            MaskDigits(text, at, out);
        } else if (text.compare(at, kSocket.size(), kSocket) == 0) {
            out += kSocket;
            at += kSocket.size();
            while (at < text.size() && (text[at] == ' ' || text[at] == '=')) out += text[at++];
            MaskDigits(text, at, out);
        } else {
            out += text[at++];
        }
    }
    return out;
}

namespace {

bool FoldsByTemplate(const LogRecord& record) {
    return (record.level == "Error" || record.level == "Warning") && !record.source.empty();
}

std::string KeyOf(const LogRecord& record) {
    const std::string text = record.TextUtf8();
    return record.category + '\n' + record.level + '\n' + (FoldsByTemplate(record) ? FoldedText(text) : text);
}

// Apart from every text key: a text cannot begin with this byte.
std::string TemplateKeyOf(const LogRecord& record) {
    return record.category + '\n' + record.level + "\n\x01" + record.source;
}

}  // namespace

std::vector<std::string> RepeatFilter::Admit(const LogRecord& record) {
    std::vector<std::string> lines;
    closeExpired(record.time_us, lines);
    const std::string key = KeyOf(record);
    if (hold(key, record)) return lines;
    if (FoldsByTemplate(record)) {
        const std::string template_key = TemplateKeyOf(record);
        TemplateCount& count = templates_[template_key];
        if (record.time_us - count.start_us >= kWindowUs) count = TemplateCount{record.time_us, 0};
        if (count.lines >= kLinesPerTemplate &&
            (hold(template_key, record) || open(template_key, record, true)))
            return lines;
        ++count.lines;
    }
    open(key, record, false);
    lines.push_back(lineOf(record));
    return lines;
}

bool RepeatFilter::hold(const std::string& key, const LogRecord& record) {
    const auto found = bursts_.find(key);
    if (found == bursts_.end()) return false;
    ++found->second.held;
    found->second.last = record;
    return true;
}

bool RepeatFilter::open(const std::string& key, const LogRecord& record, bool by_template) {
    if (bursts_.size() >= kMaxTracked) return false;
    Burst& burst = bursts_[key];
    burst.start_us = record.time_us;
    burst.by_template = by_template;
    if (by_template) {
        // Nothing of the template was written yet in this burst: this
        // record is the first one held.
        burst.held = 1;
        burst.last = record;
    }
    order_.push_back(key);
    return true;
}

std::vector<std::string> RepeatFilter::Flush() {
    std::vector<std::string> lines;
    for (const std::string& key : order_) summarise(bursts_[key], lines);
    bursts_.clear();
    order_.clear();
    templates_.clear();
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
    // Every burst is over: so is every template's second.
    templates_.clear();
}

void RepeatFilter::summarise(const Burst& burst, std::vector<std::string>& lines) const {
    if (burst.held == 0) return;
    std::string line = lineOf(burst.last);
    if (burst.by_template)
        line += " (and " + std::to_string(burst.held) + " more like it)";
    else if (burst.held > 1)
        line += " (repeated " + std::to_string(burst.held) + " times)";
    lines.push_back(std::move(line));
}

std::string RepeatFilter::lineOf(const LogRecord& record) const {
    return priority_prefix_ ? SyslogPriorityPrefix(record.level) + record.ToLine() : record.ToLine();
}

}  // namespace KorLog
