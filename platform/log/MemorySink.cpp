/*
 * Keeps copies of records in a vector under one mutex; readers get copies of their own, so a
 * result stays valid while other threads write or clear.
 */
#include "KorLog.h"

namespace KorLog {

void MemorySink::Write(const LogRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> MemorySink::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<LogRecord> MemorySink::Find(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogRecord> found;
    // An empty needle matches every record.
    for (const LogRecord& record : records_)
        if (record.TextUtf8().find(needle) != std::string::npos) found.push_back(record);
    return found;
}

void MemorySink::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

}  // namespace KorLog
