// Internal: read-only registry keys, stored in a Windows registry export file.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "R7PlatformExport.h"

namespace KorRegistry {

// 3 is the local machine hive ([HKEY_LOCAL_MACHINE\...] in the file).
enum RootHives : int {
    ROOT_CLASSES = 0,
    ROOT_CURRENT_USER = 1,
    ROOT_USERS = 2,
    ROOT_LOCAL_MACHINE = 3,
    ROOT_CURRENT_CONFIG = 4,
};

// A key that cannot be opened (no store, no such key, a malformed store) or
// a value that cannot be read as asked. what() names the store file, and
// for a malformed store the line ("/etc/r7net/registry.reg:7: ...").
class R7PLATFORM_API KeyException : public std::runtime_error {
public:
    explicit KeyException(const std::string& what);
};

// The store itself cannot be used: a file named by R7NET_REGISTRY (or
// SetStorePath) that is missing or unreadable, or any store that is
// malformed. Every key of such a store fails to open with it, so that a
// reader can tell "no settings here" from "settings it must not guess at".
class R7PLATFORM_API StoreUnusable : public KeyException {
public:
    explicit StoreUnusable(const std::string& what);
};

// A name as the file writes it, and the line that gave it (1-based).
struct NameAndLine {
    std::string name;
    size_t line = 0;
};

// Value names match case-insensitively (ASCII letters); a null name is the
// key's default value (@ in the file). A key keeps reading the store as it
// was when the key was opened. Safe to share between threads.
class R7PLATFORM_API Key {
public:
    virtual ~Key();
    virtual bool ValueExists(const char16_t* name) const = 0;
    // A dword value; throws KeyException for a missing value or another type.
    virtual unsigned int GetDWordValue(const char16_t* name) const = 0;
    // A string value ("text" in the file), in UTF-8; throws KeyException for
    // a missing value or another type.
    virtual std::string GetStringValue(const char16_t* name) const = 0;
    // The key's values (the default value as "@") and the keys right below
    // it, each with the line it was last given on; a key that exists only as
    // the parent of another gives the line of the first such key.
    virtual std::vector<NameAndLine> Values() const = 0;
    virtual std::vector<NameAndLine> SubKeys() const = 0;
};

// Opens hive\path ("SOFTWARE\\Vendor\\Product") for reading; the path
// matches case-insensitively, and every parent of a key in the file exists.
// The store is the file named by R7NET_REGISTRY (default:
// /etc/r7net/registry.reg), in the "Windows Registry Editor Version 5.00"
// (UTF-16LE with BOM, or UTF-8) or "REGEDIT4" format. An unchanged file is
// parsed once. Throws StoreUnusable for a store that cannot be used (a
// missing default store is no such thing: it is an empty one), and
// KeyException for a missing key, an unknown root, a null path or
// `writable` true.
// Safe from any thread.
R7PLATFORM_API std::unique_ptr<Key> OpenKeyFromRoot(RootHives root, const char16_t* path, bool writable);

// Brings the registry platform up; counted.
class R7PLATFORM_API Initializer {
public:
    Initializer();
    ~Initializer();
    Initializer(const Initializer&) = delete;
    Initializer& operator=(const Initializer&) = delete;
};

// Overrides the store file (tests point it at their own file); empty
// restores R7NET_REGISTRY.
R7PLATFORM_API void SetStorePath(const std::string& path);
// The store file now in force.
R7PLATFORM_API std::string StorePath();
// Empty when the store in force can be used or is a missing default one;
// else what is wrong with it ("file:line: fault").
R7PLATFORM_API std::string StoreProblem();
// How often the store file has been parsed in this process.
R7PLATFORM_API long StoreParseCount();

}  // namespace KorRegistry
