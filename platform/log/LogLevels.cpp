/*
 * Turns a comma list of level names into three switches. Words are trimmed and lower-cased before
 * matching, and one recognised word is enough to replace the default entirely: "trace" alone turns
 * error and warning off.
 */
#include <string>

#include "KorLog.h"
#include "RouterRegistry.h"

namespace KorLog {

namespace {

constexpr LevelSelection kDefaultLevels{true, true, false};

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

LevelSelection ParseLogLevels(const char* text, std::vector<std::string>* unknown) {
    if (text == nullptr) return kDefaultLevels;
    LevelSelection selection{false, false, false};
    bool named = false;
    const std::string list(text);
    size_t start = 0;
    // A trailing comma yields one last empty word, which is ignored; start then passes the size
    // and the loop ends.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string word = LowerCase(Trimmed(list.substr(start, comma - start)));
        if (word == "error") {
            selection.error = named = true;
        } else if (word == "warning") {
            selection.warning = named = true;
        } else if (word == "trace") {
            selection.trace = named = true;
        } else if (word == "all") {
            selection = LevelSelection{true, true, true};
            named = true;
        } else if (word == "none") {
            // Sets no switch but counts as recognised, so "none" alone gives all off; "error,none"
            // still leaves error on.
            named = true;
        } else if (unknown != nullptr && !word.empty()) {
            unknown->push_back(Trimmed(list.substr(start, comma - start)));
        }
        start = comma + 1;
    }
    return named ? selection : kDefaultLevels;
}

}  // namespace KorLog
