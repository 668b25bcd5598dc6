// Public: the registry store's settings as the library reads them now, for a tool or host that shows them.
#pragma once

#include <string>
#include <vector>

#include "R7NetExport.h"

// One setting the library reads for servers or clients.
struct ZELNetSettingState {
    std::string key;      // "OstrelServer" or "OstrelClient"
    std::string name;     // "IdleTimeout"
    std::string type;     // "dword", "dword 0 or 1", "string", ...
    std::string value;    // the value in force: the store's, or the default
    std::string origin;   // "file:line" of the value, or "default"
    std::string problem;  // empty when the value can be used ("is not a dword")
};

struct ZELNetSettingsState {
    std::string store;          // the store file read
    std::string store_problem;  // why it cannot be used ("file:line: fault"); empty when it can
    std::vector<ZELNetSettingState> settings;
    // Names under the library's keys that nothing reads, each with the
    // nearest one that is ("file:line: \"IdleTimout\": no such setting; did
    // you mean \"IdleTimeout\"?").
    std::vector<std::string> unknown_names;
};

// Reads the store in force now (R7NET_REGISTRY, else /etc/r7net/registry.reg)
// without writing a record. 0 when the store, every value and every name can
// be used; E_ZEL_BAD_SETTINGS when one cannot (oState says which). Call it
// while a NetInitializer lives.
R7NET_API int ZELNetReadSettings(ZELNetSettingsState& oState);
