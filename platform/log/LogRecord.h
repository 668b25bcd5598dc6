// Public: a written log record and the sink interface that receives records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "R7PlatformExport.h"

namespace KorLog {

struct R7PLATFORM_API LogRecord {
    std::string category;              // "Network Classes", "Kernel", ...
    std::string level;                 // "Error", "Warning", "Trace"
    int64_t time_us;                   // UTC, microseconds since 1970
    unsigned long thread;              // KorBase::GetCurrentThreadID of the writer
    std::u16string text;               // the formatted text
    std::string source;                // the source text of the message argument
    unsigned int message_id;           // 0 unless written by message id
    std::vector<std::u16string> args;  // the inserted arguments, rendered

    std::string TextUtf8() const;
    // One line a person reads: time, category/level, thread and the text,
    // control characters escaped. A record written by message id leads with
    // the id's name and number; a Trace record ends with " | " and its
    // source when that says more than the text (a format, an id's name).
    std::string ToLine() const;
};

// Receives every record of an enabled router. Write may be called from
// any thread; calls are serialised by the platform.
class R7PLATFORM_API LogSink {
public:
    virtual ~LogSink();
    virtual void Write(const LogRecord& record) = 0;
};

}  // namespace KorLog
