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

namespace KorLog {

// A setting the platform cannot use and ignores (a malformed value, an
// unreadable store): a "Settings"/"Warning" record, written once per
// process for each distinct text. The text names the setting and what
// applies instead.
void WarnAboutSetting(const std::string& text);

}  // namespace KorLog
