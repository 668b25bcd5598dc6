// Internal: the registry store as the library would read it now: each setting's value and origin, and what is
// wrong.
#pragma once

#include <string>
#include <vector>

#include "SettingsCatalogue.h"

struct SettingFinding {
    const SettingsCatalogue::Setting* setting = nullptr;
    std::string value;    // in force: the store's ("10", "\"127.0.0.1\"") or the default
    std::string origin;   // "file:line", or "default"
    std::string problem;  // empty when the value can be used
};

struct SettingsReview {
    std::string store;          // the file read
    std::string store_problem;  // empty when the store can be used (or is a missing default one)
    std::vector<SettingFinding> settings;
    // "file:line: \"IdleTimout\": no such setting; did you mean \"IdleTimeout\"?"
    std::vector<std::string> unknown_names;
};

// Reads the store now; never throws for what the store holds.
SettingsReview ReviewSettings();

// What a server's start and a client's connect run before they read a
// setting: E_ZEL_BAD_SETTINGS, with one Error record naming the file, the
// line and the fault, when the store cannot be used or a value that nothing
// else would refuse has the wrong type or is out of range; 0 otherwise.
// Each name that nothing reads gets one Warning per process. iOperation
// names the caller in the record ("ZELNetServer start()").
int CheckSettingsBefore(const char* iOperation);
