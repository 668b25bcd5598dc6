// Internal: every setting the library reads from the registry store, in one list, with its type and default.
#pragma once

#include <cstddef>

namespace SettingsCatalogue {

// The two keys the library reads, under the local machine hive.
enum class Key { Server, Client };

enum class Type {
    DWord,         // any 32-bit number
    Flag,          // 0 or 1
    Milliseconds,  // at most 2147483647, the longest time-out a socket takes
    Address,       // one IPv4 or IPv6 address
    AddressList,   // IPv4 and IPv6 addresses and CIDR ranges, comma-separated
    Text,          // a file name or a host name
};

struct Setting {
    Key key;
    const char16_t* name;
    Type type;
    // What applies while the value is missing.
    const char* default_text;
    // A wrong type or a value out of range is refused by the start or the
    // connect check itself; the others are refused, with their own status,
    // by the code that reads them (access and TLS settings).
    bool refused_by_check;
};

// Every setting, server key first.
const Setting* begin();
const Setting* end();

// "SOFTWARE\\Norvane\\Data Sources\\OstrelServer" and its last part.
const char16_t* keyPath(Key iKey);
const char* keyName(Key iKey);
// The key both live under.
extern const char16_t* const kParentPath;

// "dword", "0 or 1", ... as `r7net settings` shows a type.
const char* typeName(Type iType);

}  // namespace SettingsCatalogue
