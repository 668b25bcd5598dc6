#include <string>

#include "KorLog.h"

namespace KorLog {

FileSink::FileSink() : file_(nullptr) {}

FileSink::FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {}

FileSink::~FileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

// One fputs per record keeps the line whole even when another process
// appends to the same file; the flush keeps it when the process dies.
void FileSink::Write(const LogRecord& record) {
    std::FILE* out = file_ != nullptr ? file_ : stderr;
    const std::string line = record.ToLine() + "\n";
    std::fputs(line.c_str(), out);
    std::fflush(out);
}

}  // namespace KorLog
