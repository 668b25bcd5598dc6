/*
 * Parses one command's arguments against its option rules, then converts values when they are
 * asked for. The constructor sorts the words into a name-to-text map and a positional list, and
 * refuses unknown names. The typed getters return the fallback, unchecked, for an absent option,
 * and throw UsageError for text that does not parse in full or lies out of range. A bad value is
 * therefore found when its getter runs, not at construction.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace r7tool {

namespace {

// Names must match in full, dashes included; abbreviations are not accepted. The pointer points
// into rules.
const OptionRule* findRule(const std::vector<OptionRule>& rules, const std::string& name) {
    for (const OptionRule& rule : rules)
        if (name == rule.name) return &rule;
    return nullptr;
}

struct DurationUnit {
    const char* name;
    long milliseconds;
};

// Largest first, so that a bound is written in the largest unit that fits.
constexpr DurationUnit kDurationUnits[] = {{"h", 3600000}, {"m", 60000}, {"s", 1000}, {"ms", 1}};

// 0 marks an unknown unit, which Duration refuses.
long unitMilliseconds(const std::string& unit) {
    for (const DurationUnit& known : kDurationUnits)
        if (unit == known.name) return known.milliseconds;
    return 0;
}

// 3600000 as "1h", 1500 as "1500ms".
std::string durationText(long milliseconds) {
    // 90000 is no whole number of hours or minutes, so it becomes "90s". Zero would divide evenly
    // by an hour, so it is passed over and ends as "0ms".
    for (const DurationUnit& unit : kDurationUnits)
        if (milliseconds != 0 && milliseconds % unit.milliseconds == 0)
            return std::to_string(milliseconds / unit.milliseconds) + unit.name;
    return std::to_string(milliseconds) + "ms";
}

}  // namespace

Options::Options(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
                 bool positional_allowed) {
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty word count as positional, as does every word after "--".
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!positional_allowed) throw UsageError("unexpected argument '" + arg + "'");
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // "--port=80" splits into "--port" and "80". Without '=' equals is npos and substr keeps
        // the whole word.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionRule* rule = findRule(rules, name);
        if (rule == nullptr) throw UsageError("unknown option '" + name + "'");
        if (!rule->takes_value) {
            if (equals != std::string::npos) throw UsageError("option '" + name + "' takes no value");
            // The empty text just marks presence for Has. A repeated option overwrites its earlier
            // value, so the last one wins.
            values_[name] = "";
        } else if (equals != std::string::npos) {
            values_[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next word is taken whatever it looks like, so "--name -5" gives "-5"; the
            // increment keeps the loop from reading it again as an option.
            values_[name] = args[++i];
        } else {
            throw UsageError("option '" + name + "' needs a value");
        }
    }
}

std::string Options::Text(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

long Options::Integer(const std::string& name, long fallback, long low, long high) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    const std::string& text = it->second;
    char* end = nullptr;
    // strtol sets errno on overflow but leaves it alone on success, so it must start at 0.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so anything left at end, as in "12x", is
    // refused.
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        throw UsageError("bad value '" + text + "' for " + name + " (a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high) + ")");
    return value;
}

double Options::Number(const std::string& name, double fallback, double low, double high) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    const std::string& text = it->second;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". NaN compares false with both bounds and would pass the
    // range test, hence isfinite.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low || value > high)
        throw UsageError("bad value '" + text + "' for " + name);
    return value;
}

long Options::Duration(const std::string& name, long fallback_ms, long low_ms, long high_ms,
                       const std::string& bare_unit) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback_ms;
    const std::string& text = it->second;
    const std::string range = "a duration from " + durationText(low_ms) + " to " + durationText(high_ms) +
                              " with its unit, e.g. 500ms, 10s or 2m";
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text.c_str(), &end);
    // What strtod left over is the unit: "1.5m" gives 1.5 and "m", so 1.5 * 60000 = 90000 ms.
    const std::string unit(end);
    const bool bare = unit.empty();
    const long scale = bare ? unitMilliseconds(bare_unit) : unitMilliseconds(unit);
    // Plain decimals only: no sign, space, exponent, hexadecimal or infinity.
    if (text.empty() || text.find_first_not_of("0123456789.") == 0 || end == text.c_str() || errno != 0 ||
        !std::isfinite(number) || scale == 0 || text.find_first_of("eExXpP") != std::string::npos)
        throw UsageError("bad value '" + text + "' for " + name + " (" + range + ")");
    // Rounded to whole milliseconds before the range test, so 0.4ms counts as 0. The test is made
    // on the double, so a huge number is refused before the cast to long.
    const double milliseconds = std::round(number * static_cast<double>(scale));
    if (milliseconds < static_cast<double>(low_ms) || milliseconds > static_cast<double>(high_ms))
        throw UsageError("bad value '" + text + "' for " + name + " (" + range + ")");
    // 0 is 0 in any unit; any other bare number may be read in a unit its
    // writer did not mean.
    if (bare && number != 0)
        std::cerr << "r7net: warning: " << name << " " << text << " has no unit; read as " << text
                  << bare_unit << " (write the unit, e.g. " << text << bare_unit << ")\n";
    return static_cast<long>(milliseconds);
}

}  // namespace r7tool
