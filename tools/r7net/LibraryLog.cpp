#include "LibraryLog.h"

#include <r7net/KorLog.h>

#include <cstdlib>
#include <mutex>

namespace r7tool {

namespace {

bool g_verbose = false;

}  // namespace

void SetLibraryLogVerbose(bool verbose) {
    g_verbose = verbose;
    if (verbose)
        for (const char* level : {"error", "warning", "trace"}) KorLog::SetLevelEnabled(level, true);
}

bool LibraryLogVerbose() { return g_verbose; }

void SilenceLibraryLogUnlessVerbose() {
    if (g_verbose) return;
    for (const char* level : {"error", "warning", "trace"}) KorLog::SetLevelEnabled(level, false);
}

// Keeps the last TLS Error record, drops the other Error records, and passes
// every other record on: to the sink installed before, or to where the
// platform writes them by itself.
class ToolReportsErrors::Keeper : public KorLog::LogSink {
public:
    Keeper() : error_was_on_(KorLog::IsLevelEnabled("error")) {
        const char* path = std::getenv("R7NET_LOG_FILE");
        own_ = path != nullptr && *path != '\0' ? std::make_unique<KorLog::FileSink>(path)
                                                : std::make_unique<KorLog::FileSink>();
        // Formatted, to be kept, even where R7NET_LOG leaves errors out.
        KorLog::SetLevelEnabled("error", true);
        previous_ = KorLog::InstallSink(this);
    }
    ~Keeper() override {
        KorLog::InstallSink(previous_);
        KorLog::SetLevelEnabled("error", error_was_on_);
    }

    void Write(const KorLog::LogRecord& record) override {
        if (record.level == "Error") {
            std::string text = record.TextUtf8();
            std::lock_guard<std::mutex> lock(mutex_);
            if (text.rfind("TLS ", 0) == 0) tls_reason_.swap(text);
            return;
        }
        (previous_ != nullptr ? previous_ : own_.get())->Write(record);
    }

    std::string TlsReason() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tls_reason_;
    }

private:
    const bool error_was_on_;
    std::unique_ptr<KorLog::FileSink> own_;
    KorLog::LogSink* previous_ = nullptr;
    mutable std::mutex mutex_;
    std::string tls_reason_;
};

ToolReportsErrors::ToolReportsErrors() {
    if (!g_verbose) keeper_ = std::make_unique<Keeper>();
}

ToolReportsErrors::~ToolReportsErrors() = default;

std::string ToolReportsErrors::TlsReason() const {
    const std::string reason = keeper_ ? keeper_->TlsReason() : std::string();
    return reason.empty() ? reason : ": " + reason;
}

}  // namespace r7tool
