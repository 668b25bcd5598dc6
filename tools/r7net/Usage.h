// The r7net tool: the help texts.
#pragma once

#include <string>

namespace r7tool {

std::string MainUsage();
// The help of one command; empty for a name that is not a command.
std::string CommandUsage(const std::string& command);

}  // namespace r7tool
