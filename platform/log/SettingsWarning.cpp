#include <mutex>
#include <set>

#include "PlatformRecord.h"
#include "Strings.h"

namespace KorLog {

namespace {

// Enough for every setting a process has; past it warnings are no longer
// told apart, but still written.
constexpr size_t kMaxRemembered = 256;

}  // namespace

void WarnAboutSetting(const std::string& text) {
    static std::mutex* const lock = new std::mutex();
    static std::set<std::string>* const given = new std::set<std::string>();
    {
        std::lock_guard<std::mutex> guard(*lock);
        if (given->count(text) != 0) return;
        if (given->size() < kMaxRemembered) given->insert(text);
    }
    WritePlatformRecord("Settings", "Warning", KorBase::MultiByteToWideChar(text, false), "");
}

}  // namespace KorLog
