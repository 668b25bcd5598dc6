#include <string>

#include "KorLog.h"
#include "RepeatFilter.h"
#include "SyslogPriority.h"

namespace KorLog {

FileSink::FileSink() : file_(nullptr), repeats_(new RepeatFilter(WantsSyslogPriority(stderr))) {}

FileSink::FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "a")), repeats_() {
    repeats_.reset(new RepeatFilter(WantsSyslogPriority(file_ != nullptr ? file_ : stderr)));
}

FileSink::~FileSink() {
    Flush();
    if (file_ != nullptr) std::fclose(file_);
}

void FileSink::Write(const LogRecord& record) { writeLines(repeats_->Admit(record)); }

void FileSink::Flush() { writeLines(repeats_->Flush()); }

// One fputs per line keeps it whole even when another process appends to
// the same file; the flush keeps it when the process dies.
void FileSink::writeLines(const std::vector<std::string>& lines) {
    std::FILE* out = file_ != nullptr ? file_ : stderr;
    for (const std::string& line : lines) std::fputs((line + "\n").c_str(), out);
    if (!lines.empty()) std::fflush(out);
}

}  // namespace KorLog
