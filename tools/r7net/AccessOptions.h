// The r7net tool: serve's options for who may connect and how many, and what it says of them.
#pragma once

#include <r7net/ZELNetAccess.h>

#include <string>
#include <vector>

#include "Options.h"

namespace r7tool {

// --bind, --allow, --proxy-from, --max-connections, --max-connections-per-peer,
// --all-local-users.
std::vector<OptionRule> AccessOptionRules();
// The settings the options give; the server checks the addresses at start.
ZELNetAccessSettings AccessSettingsOf(const Options& options);
// What the start line adds ("; bound to 127.0.0.1; limits: at most 100 connections,
// 10 per peer"), or nothing when no option was given.
std::string AccessSummary(const ZELNetAccessSettings& settings);
// After a start that failed with E_ZEL_BAD_ADDRESS: the address options
// given, with what each must be (the tool holds back the library's records
// of a failed start and says it on one line).
std::string AccessAddressHint(const ZELNetAccessSettings& settings);
// One line of the limits and what was refused; empty when no option was given.
std::string AccessStatistics(const ZELNetAccessSettings& settings, ZELNetServer& server);

}  // namespace r7tool
