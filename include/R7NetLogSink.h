// Public: the host's own destination for the library's records, for the r7net face.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "KorLog.h"

namespace r7net {

// The level of a record.
enum class LogLevel { Error, Warning, Trace };

namespace detail {

// Receives every record the library and its platform write.
class FunctionLogSink final : public KorLog::LogSink {
public:
    using Function = std::function<void(LogLevel, std::string_view, std::string_view)>;
    explicit FunctionLogSink(Function function) : function_(std::move(function)) {}
    void Write(const KorLog::LogRecord& record) override {
        const LogLevel level = record.level == "Error"     ? LogLevel::Error
                               : record.level == "Warning" ? LogLevel::Warning
                                                           : LogLevel::Trace;
        function_(level, record.category, record.TextUtf8());
    }

private:
    Function function_;
};

// Never destroyed: records written by static destructors at exit still find
// the sink installed last.
inline std::unique_ptr<FunctionLogSink>& InstalledLogSink() {
    static auto* const held = new std::unique_ptr<FunctionLogSink>();
    return *held;
}

}  // namespace detail

// Sends every record of the library to sink(level, channel, text) instead
// of standard error (or R7NET_LOG_FILE): channel is the record's category
// ("Network Classes"), text its formatted text in UTF-8. The sink runs on
// the thread that writes the record, one record at a time, possibly
// while the library holds its locks: it must return soon and must not
// call the library. An exception leaving it loses that record only. The
// levels written are still those of R7NET_LOG (Error and Warning by
// default; KorLog::SetLevelEnabled changes them).
//
// To keep the library quiet, give it a sink that drops what it gets:
// `r7net::SetLogSink([](r7net::LogLevel, std::string_view, std::string_view) {});`
// The reasons the failures carry (r7net::Failure) are kept either way.
// Call it from one thread at a time, before or after the library is up.
template <class Sink>
void SetLogSink(Sink sink) {
    static_assert(std::is_invocable_v<Sink&, LogLevel, std::string_view, std::string_view>,
                  "the sink takes (r7net::LogLevel, std::string_view channel, std::string_view text)");
    auto next = std::make_unique<detail::FunctionLogSink>(detail::FunctionLogSink::Function(std::move(sink)));
    // Once InstallSink returns, no record is being written to the sink it replaced.
    KorLog::InstallSink(next.get());
    detail::InstalledLogSink() = std::move(next);
}

// Sends the records where R7NET_LOG_FILE, or standard error, takes them again.
inline void ResetLogSink() {
    KorLog::InstallSink(nullptr);
    detail::InstalledLogSink().reset();
}

}  // namespace r7net
