// Internal: the level settings and the live routers that follow them.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Router.h"

namespace KorLog {

// One per process, never destroyed, so routers released by static
// destructors at exit still find it.
class RouterRegistry {
public:
    static RouterRegistry& Instance();

    // Sets the router's enabled flag from its level and keeps it current.
    void Add(Router* router);
    void Remove(Router* router);
    long LiveCount();

    bool IsLevelEnabled(const std::string& level);
    void SetLevelEnabled(const std::string& level, bool enabled);
    // Once per process: a Settings warning naming the words of R7NET_LOG that
    // are no level. Not done while the registry is built, since writing a
    // record needs the registry.
    void WarnAboutUnknownLevels();

private:
    RouterRegistry();
    bool EnabledLocked(const std::string& level) const;

    std::mutex mutex_;
    // Keyed by the lower-case level name.
    std::map<std::string, bool> levels_;
    std::set<Router*> routers_;
    std::string log_setting_;  // R7NET_LOG as read
    std::vector<std::string> unknown_levels_;
    bool unknown_levels_told_ = false;
};

std::string LowerCase(const std::string& text);

}  // namespace KorLog
