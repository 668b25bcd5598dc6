// The r7net tool: its own version and that of the library it runs on.
#pragma once

#include <string>

namespace r7tool {

// As built ("0.1.0").
std::string ToolVersion();
// The version of the libR7Net loaded into this process, which may have been
// installed apart from the tool.
std::string LibraryVersion();
// "r7net 0.1.0 (library 0.1.0)".
std::string VersionLine();

}  // namespace r7tool
