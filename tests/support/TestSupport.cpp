/*
 * LogCapture swaps the log's sink and levels and puts them back, and the two functions count
 * descriptors and poll for slow events.
 */
#include "TestSupport.h"

#include <dirent.h>

#include <thread>

namespace r7test {

// sink_ is declared before previous_, so it is already built when the log gets its address.
LogCapture::LogCapture(bool trace) : previous_(KorLog::InstallSink(&sink_)) {
    for (int i = 0; i < 3; ++i) previous_enabled_[i] = KorLog::IsLevelEnabled(kLevels[i]);
    KorLog::SetLevelEnabled("error", true);
    KorLog::SetLevelEnabled("warning", true);
    KorLog::SetLevelEnabled("trace", trace);
}

LogCapture::~LogCapture() {
    for (int i = 0; i < 3; ++i) KorLog::SetLevelEnabled(kLevels[i], previous_enabled_[i]);
    // The log must let go of sink_ before that member is destroyed.
    KorLog::InstallSink(previous_);
}

std::vector<KorLog::LogRecord> LogCapture::Find(const std::string& needle, const std::string& level) const {
    std::vector<KorLog::LogRecord> out;
    for (const auto& r : sink_.Find(needle))
        if (level.empty() || r.level == level) out.push_back(r);
    return out;
}

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
        --count;  // the directory stream itself
    }
    return count;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        // One last check, for a condition that came true during the final sleep.
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace r7test
