// The r7net tool: its commands. Each takes the words after its name and
// returns the exit code; a bad option throws UsageError.
#pragma once

#include <string>
#include <vector>

namespace r7tool {

using Arguments = std::vector<std::string>;

int RunServe(const Arguments& args);
int RunSend(const Arguments& args);
int RunBench(const Arguments& args);
int RunDemo(const Arguments& args);

}  // namespace r7tool
