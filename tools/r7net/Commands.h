// The r7net tool: its commands. Each takes the words after its name and
// returns the exit code; a bad option throws UsageError, a failure it
// cannot go on after throws CommandFailure.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace r7tool {

using Arguments = std::vector<std::string>;

// A command that failed (exit 1); main prints the message on one line, and
// under --json also as {"error": ...} on standard output.
class CommandFailure : public std::runtime_error {
public:
    explicit CommandFailure(const std::string& message) : std::runtime_error(message) {}
};

int RunServe(const Arguments& args);
int RunSend(const Arguments& args);
int RunBench(const Arguments& args);
int RunDemo(const Arguments& args);
int RunSettings(const Arguments& args);

}  // namespace r7tool
