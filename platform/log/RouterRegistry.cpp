#include "RouterRegistry.h"

#include <cctype>
#include <cstdlib>

#include "KorLog.h"

namespace KorLog {

std::string LowerCase(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

RouterRegistry& RouterRegistry::Instance() {
    static RouterRegistry* const instance = new RouterRegistry();
    return *instance;
}

RouterRegistry::RouterRegistry() {
    const LevelSelection selection = ParseLogLevels(std::getenv("R7NET_LOG"));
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

bool RouterRegistry::IsLevelEnabled(const std::string& level) {
    std::lock_guard<std::mutex> lock(mutex_);
    return EnabledLocked(level);
}

void RouterRegistry::SetLevelEnabled(const std::string& level, bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = LowerCase(level);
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
