#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace r7tool {

namespace {

const OptionRule* findRule(const std::vector<OptionRule>& rules, const std::string& name) {
    for (const OptionRule& rule : rules)
        if (name == rule.name) return &rule;
    return nullptr;
}

}  // namespace

Options::Options(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
                 bool positional_allowed) {
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!positional_allowed) throw UsageError("unexpected argument '" + arg + "'");
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionRule* rule = findRule(rules, name);
        if (rule == nullptr) throw UsageError("unknown option '" + name + "'");
        if (!rule->takes_value) {
            if (equals != std::string::npos) throw UsageError("option '" + name + "' takes no value");
            values_[name] = "";
        } else if (equals != std::string::npos) {
            values_[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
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
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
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
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low || value > high)
        throw UsageError("bad value '" + text + "' for " + name);
    return value;
}

}  // namespace r7tool
