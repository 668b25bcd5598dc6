/*
 * Turns a logging call into a LogRecord and hands it to the RecordWriter. Each public form first
 * checks the router's switch, then builds the text, from a literal, a format or the catalogue, and
 * Emit fills in time and thread and writes it. The LogMessage forms work on a formatter that
 * GetMessageFormatter lent out beforehand on the same thread, and give it back when they end.
 * WritePlatformRecord reaches Emit without a router and asks the registry for the level instead.
 */
#include <chrono>
#include <utility>

#include "FormatterPool.h"
#include "KorLog.h"
#include "PlatformRecord.h"
#include "Process.h"
#include "RecordWriter.h"
#include "RouterRegistry.h"
#include "Strings.h"

namespace KorLog {

namespace {

int64_t NowUtcMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Logging is called from destructors and error paths: a record that cannot
// be built or written is dropped instead of throwing into the caller.
void Emit(const std::string& category, const std::string& level, std::u16string text, const char* source,
          unsigned int message_id, std::vector<std::u16string> args) noexcept {
    try {
        LogRecord record;
        record.category = category;
        record.level = level;
        record.time_us = NowUtcMicroseconds();
        record.thread = KorBase::GetCurrentThreadID();
        record.text = std::move(text);
        record.source = source != nullptr ? source : "";
        record.message_id = message_id;
        record.args = std::move(args);
        RecordWriter::Instance().Write(record);
    } catch (...) {
    }
}

bool Enabled(const Router& router) { return router.enabled.load(std::memory_order_relaxed); }

// Gives the record's formatter back to the thread's pool once the record is
// written (or skipped), whichever way the call ends.
class FormatterReturn {
public:
    explicit FormatterReturn(const KorResource::MessageFormatter& f) : f_(f) {}
    // The pool is looked up by thread, so the slot is freed only if the call ends on the thread
    // that fetched it.
    ~FormatterReturn() { FormatterPool::ForThisThread().Return(f_); }
    FormatterReturn(const FormatterReturn&) = delete;
    FormatterReturn& operator=(const FormatterReturn&) = delete;

private:
    const KorResource::MessageFormatter& f_;
};

// A null text or format shows as "(null)", as a null argument does, so the
// faulty call stays visible in the log.
std::u16string TextOrNull(const char16_t* text) { return text != nullptr ? std::u16string(text) : u"(null)"; }

std::u16string TextOrNull(const char* text) {
    return text != nullptr ? KorBase::MultiByteToWideChar(text, false) : u"(null)";
}

}  // namespace

void LogString(Router& router, const char16_t* text, const char* source) {
    if (!Enabled(router)) return;
    Emit(router.GetCategory(), router.GetLevel(), TextOrNull(text), source, 0, {});
}

void LogString(Router& router, unsigned int message_id, const char* source) {
    if (!Enabled(router)) return;
    // With no values inserted, placeholders stay as written: the built-in text of 0x80043045 logs
    // as "%1::%2: unknown exception caught".
    KorResource::MessageFormatter none;
    Emit(router.GetCategory(), router.GetLevel(), none.Format(MessageText(message_id)), source, message_id,
         {});
}

void LogMessage(Router& router, const char16_t* format, KorResource::MessageFormatter& f,
                const char* source) {
    // Set up before the switch is tested, so a disabled router frees the slot as well; otherwise
    // it would stay marked in use until Take had to reclaim it.
    FormatterReturn done(f);
    if (!Enabled(router)) return;
    // The arguments are copied into the record, which therefore does not depend on the slot after
    // it is cleared for reuse.
    Emit(router.GetCategory(), router.GetLevel(), f.Format(TextOrNull(format)), source, 0, f.Arguments());
}

void LogMessage(Router& router, const char* format, KorResource::MessageFormatter& f, const char* source) {
    FormatterReturn done(f);
    if (!Enabled(router)) return;
    Emit(router.GetCategory(), router.GetLevel(), f.Format(TextOrNull(format)), source, 0, f.Arguments());
}

void LogMessage(Router& router, unsigned int message_id, KorResource::MessageFormatter& f,
                const char* source) {
    FormatterReturn done(f);
    if (!Enabled(router)) return;
    Emit(router.GetCategory(), router.GetLevel(), f.Format(MessageText(message_id)), source, message_id,
         f.Arguments());
}

KorResource::MessageFormatter& GetMessageFormatter() { return FormatterPool::ForThisThread().Take(); }

LogSink* InstallSink(LogSink* sink) { return RecordWriter::Instance().Install(sink); }

void WritePlatformRecord(const char* category, const char* level, const std::u16string& text,
                         const char* source) {
    // The level lookup and the conversion to std::string run before Emit's own try block, so they
    // need this one.
    try {
        if (!RouterRegistry::Instance().IsLevelEnabled(level)) return;
        Emit(category, level, text, source, 0, {});
    } catch (...) {
    }
}

}  // namespace KorLog
