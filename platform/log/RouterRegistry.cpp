/*
 * Keeps one on/off setting per lower-case level name and pushes it into the enabled flag of the
 * live routers, so that a reader of the flag needs no lock. The first settings come from
 * R7NET_LOG; SetLevelEnabled changes them later, and Add applies them to a new router. One mutex
 * guards the settings and the set of routers, and EnabledLocked expects its caller to hold it.
 */
#include "RouterRegistry.h"

#include <cctype>
#include <cstdlib>

#include "KorLog.h"
#include "PlatformRecord.h"

namespace KorLog {

std::string LowerCase(const std::string& text) {
    std::string out(text);
    // The inner cast is needed because std::tolower is undefined for negative values other than
    // EOF, which a signed char can hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

RouterRegistry& RouterRegistry::Instance() {
    static RouterRegistry* const instance = new RouterRegistry();
    return *instance;
}

RouterRegistry::RouterRegistry() {
    const char* setting = std::getenv("R7NET_LOG");
    if (setting != nullptr) log_setting_ = setting;
    const LevelSelection selection = ParseLogLevels(setting, &unknown_levels_);
    levels_["error"] = selection.error;
    levels_["warning"] = selection.warning;
    levels_["trace"] = selection.trace;
}

// A level nobody configured is off: only the three known levels have settings
// until SetLevelEnabled names another.
bool RouterRegistry::EnabledLocked(const std::string& level) const {
    const auto found = levels_.find(LowerCase(level));
    return found != levels_.end() && found->second;
}

void RouterRegistry::Add(Router* router) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Insertion and the first flag value share one lock, so a concurrent SetLevelEnabled either
    // changes the setting first or finds the router in the set.
    routers_.insert(router);
    router->enabled.store(EnabledLocked(router->GetLevel()), std::memory_order_relaxed);
}

void RouterRegistry::Remove(Router* router) {
    std::lock_guard<std::mutex> lock(mutex_);
    routers_.erase(router);
}

long RouterRegistry::LiveCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(routers_.size());
}

void RouterRegistry::WarnAboutUnknownLevels() {
    std::string in_force;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (unknown_levels_told_ || unknown_levels_.empty()) return;
        // Set before the lock is released, so that one of several concurrent callers gives the
        // warning.
        unknown_levels_told_ = true;
        for (const char* level : {"error", "warning", "trace"})
            if (EnabledLocked(level)) in_force += std::string(in_force.empty() ? "" : ",") + level;
    }
    // From here on the lock is free: writing a record needs this registry, and mutex_ is not
    // recursive. The members read below change only in the constructor.
    std::string words;
    for (const std::string& word : unknown_levels_) words += (words.empty() ? "\"" : ", \"") + word + "\"";
    WarnAboutSetting("R7NET_LOG=\"" + log_setting_ + "\": " + words +
                     (unknown_levels_.size() == 1 ? " is no level" : " are no levels") +
                     " (error, warning, trace, all, none); writing " +
                     (in_force.empty() ? "none" : in_force));
}

bool RouterRegistry::IsLevelEnabled(const std::string& level) {
    std::lock_guard<std::mutex> lock(mutex_);
    return EnabledLocked(level);
}

void RouterRegistry::SetLevelEnabled(const std::string& level, bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = LowerCase(level);
    // Stored even if no live router has this level, so one created later starts with it.
    levels_[key] = enabled;
    for (Router* router : routers_)
        if (LowerCase(router->GetLevel()) == key) router->enabled.store(enabled, std::memory_order_relaxed);
}

long LiveRouterCount() { return RouterRegistry::Instance().LiveCount(); }

void SetLevelEnabled(const std::string& level, bool enabled) {
    RouterRegistry::Instance().SetLevelEnabled(level, enabled);
}

bool IsLevelEnabled(const std::string& level) { return RouterRegistry::Instance().IsLevelEnabled(level); }

}  // namespace KorLog
