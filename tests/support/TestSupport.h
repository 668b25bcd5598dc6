// Internal: small helpers shared by the tests (log capture, descriptors, polling).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "KorLog.h"

namespace r7test {

// Installs an in-memory sink and enables the given levels for its lifetime
// (Error and Warning on, Trace as asked); restores the previous sink and
// every level after.
class LogCapture {
public:
    explicit LogCapture(bool trace = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<KorLog::LogRecord> Records() const { return sink_.Records(); }
    // Records whose text contains needle, optionally on one level only.
    std::vector<KorLog::LogRecord> Find(const std::string& needle, const std::string& level = "") const;
    size_t Count(const std::string& needle, const std::string& level = "") const {
        return Find(needle, level).size();
    }
    void Clear() { sink_.Clear(); }
    // The sink itself, for tests of the log that install others around it.
    KorLog::MemorySink& Sink() { return sink_; }

private:
    static constexpr const char* kLevels[3] = {"error", "warning", "trace"};

    KorLog::MemorySink sink_;
    KorLog::LogSink* previous_;
    bool previous_enabled_[3];
};

// Open file descriptors of this process (from /proc/self/fd).
int OpenDescriptorCount();

// Polls cond every few milliseconds until it holds or the deadline passes;
// returns its last value. Deadlines are generous: machines may be loaded.
bool WaitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace r7test
