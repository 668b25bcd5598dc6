// Internal: the one place records reach a sink, one at a time.
#pragma once

#include <memory>
#include <mutex>

#include "KorLog.h"

namespace KorLog {

// One per process, never destroyed (records written by static destructors at
// exit still find it). The mutex is a plain one on purpose: records are
// written under every lock of the library, so it must stay outside the
// tracked lock order, and nothing is called under it but the sink.
class RecordWriter {
public:
    static RecordWriter& Instance();

    void Write(const LogRecord& record);
    // Null restores the configured destination; returns the sink installed
    // before (null when that was the configured one). Once it returns, no
    // record is being written to the sink it replaced.
    LogSink* Install(LogSink* sink);
    // Writes what the configured destination holds back (repeat counts);
    // runs at exit, too.
    void Flush();

private:
    RecordWriter();

    std::mutex mutex_;
    std::unique_ptr<FileSink> configured_;
    LogSink* installed_;
};

}  // namespace KorLog
