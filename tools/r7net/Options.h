// The r7net tool: command-line options of one command.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace r7tool {

// A bad option or value; main prints it on one line and exits with 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct OptionRule {
    const char* name;  // "--port"
    bool takes_value;
};

// "--name value" and "--name=value"; "--" ends the options. Anything else
// that begins with "-" is refused, and so are positional words unless the
// command takes them.
class Options {
public:
    Options(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
            bool positional_allowed);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    std::string Text(const std::string& name, const std::string& fallback) const;
    // A whole decimal number within [low, high], else UsageError.
    long Integer(const std::string& name, long fallback, long low, long high) const;
    double Number(const std::string& name, double fallback, double low, double high) const;
    // A duration in milliseconds within [low_ms, high_ms]: a number with its
    // unit, ms, s, m or h ("500ms", "10s", "1.5m"), else UsageError. A bare
    // number is read in bare_unit ("ms" or "s", what the option took before
    // it took units), with a warning on standard error.
    long Duration(const std::string& name, long fallback_ms, long low_ms, long high_ms,
                  const std::string& bare_unit) const;
    const std::vector<std::string>& Positional() const { return positional_; }

private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> positional_;
};

}  // namespace r7tool
