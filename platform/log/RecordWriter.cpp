#include "RecordWriter.h"

#include <cstdlib>
#include <string>

#include "KorLog.h"

namespace KorLog {

namespace {

// R7NET_LOG_FILE when set and writable, otherwise standard error; a file that
// cannot be opened is reported once there rather than losing records silently.
std::unique_ptr<FileSink> ConfiguredSink() {
    const char* path = std::getenv("R7NET_LOG_FILE");
    if (path == nullptr || *path == '\0') return std::make_unique<FileSink>();
    auto sink = std::make_unique<FileSink>(path);
    if (!sink->IsOpen())
        std::fprintf(
            stderr, "R7NET_LOG_FILE=%s cannot be opened for appending; records go to standard error\n", path);
    return sink;
}

}  // namespace

RecordWriter& RecordWriter::Instance() {
    static RecordWriter* const instance = new RecordWriter();
    return *instance;
}

// The writer outlives every static destructor, so the counts of repeats a
// process held back when it ends are written by an exit handler.
RecordWriter::RecordWriter() : configured_(ConfiguredSink()), installed_(nullptr) {
    std::atexit([] { RecordWriter::Instance().Flush(); });
}

void RecordWriter::Write(const LogRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    (installed_ != nullptr ? installed_ : configured_.get())->Write(record);
}

LogSink* RecordWriter::Install(LogSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    LogSink* previous = installed_;
    installed_ = sink;
    // The configured destination may see no record for a while now.
    if (sink != nullptr) configured_->Flush();
    return previous;
}

void RecordWriter::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    configured_->Flush();
}

}  // namespace KorLog
