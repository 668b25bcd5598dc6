// Internal: records the platform raises itself, without a router of its own.
#pragma once

#include <string>

namespace KorLog {

// Written through the current sink when the level is enabled, like a record
// of a router of that category and level. Needs no router, so it neither
// shows in LiveRouterCount nor meets the creation fault; never throws.
void WritePlatformRecord(const char* category, const char* level, const std::u16string& text,
                         const char* source);

}  // namespace KorLog
