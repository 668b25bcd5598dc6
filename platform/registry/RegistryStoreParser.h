// Internal: reads the text of a registry export file into a store.
#pragma once

#include <memory>
#include <string>

#include "RegistryStore.h"

namespace KorRegistry {

// text is the decoded (UTF-8) file. Accepts a "Windows Registry Editor
// Version 5.00" or "REGEDIT4" header, [key] and [-key] sections, values
// "name"=dword:N (1 to 8 hex digits), "name"="text", "name"=hex:..,
// "name"=hex(N):.. (continued with a trailing backslash), "name"=- and the
// default value @=, ; comments (also after a value), blank lines and CRLF.
// Anything else throws KeyException "<path>:<line>: <what is wrong>".
std::shared_ptr<const RegistryStore> ParseRegistryStore(const std::string& text, const std::string& path);

}  // namespace KorRegistry
