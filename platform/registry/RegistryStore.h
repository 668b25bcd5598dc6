// Internal: the parsed contents of a registry store file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KorRegistry.h"

namespace KorRegistry {

struct RegistryValue {
    enum class Kind { String, DWord, Hex };
    Kind kind = Kind::String;
    uint32_t dword = 0;          // Kind::DWord
    std::string text;            // Kind::String, UTF-8
    int hex_type = 3;            // Kind::Hex: N of hex(N), 3 for plain hex
    std::vector<uint8_t> bytes;  // Kind::Hex
    std::string written_name;    // as the file spells it; "@" for the default value
    size_t line = 0;
};

// Value names folded to lower case; "" is the default value (@).
using RegistryValues = std::map<std::string, RegistryValue>;

// Keys by hive and lower-case path ("software\\vendor"). Every ancestor of
// a key in the file exists too, as it does in a real registry, without an
// entry of its own: a deep key costs memory in proportion to its name, not
// to the square of its depth. Immutable once parsed, so keys may share it
// across threads.
class RegistryStore {
public:
    explicit RegistryStore(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    // Null when the key does not exist.
    const RegistryValues* Find(RootHives root, const std::string& folded_path) const;
    // The keys right below one, as the file spells them.
    std::vector<NameAndLine> SubKeys(RootHives root, const std::string& folded_path) const;

    // For the parser: the key, made if new; written_path is its path as the
    // section line spells it, line that line.
    RegistryValues& AddKey(RootHives root, const std::string& folded_path,
                           const std::string& written_path = "", size_t line = 0);
    // For the parser: removes the key and everything below it; its parent
    // stays.
    void DeleteKey(RootHives root, const std::string& folded_path);

private:
    std::string path_;
    std::map<std::string, RegistryValues> keys_;  // "<hive>\\<path>"
    std::map<std::string, NameAndLine> written_;  // same keys: the path as written, its line
};

// The name a hive has in the file ("HKEY_LOCAL_MACHINE").
const char* HiveName(RootHives root);

}  // namespace KorRegistry
