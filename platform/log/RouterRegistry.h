// Internal: the level settings and the live routers that follow them.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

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

private:
    RouterRegistry();
    bool EnabledLocked(const std::string& level) const;

    std::mutex mutex_;
    // Keyed by the lower-case level name.
    std::map<std::string, bool> levels_;
    std::set<Router*> routers_;
};

std::string LowerCase(const std::string& text);

}  // namespace KorLog
