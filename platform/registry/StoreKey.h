// Internal: a key opened in a parsed registry store.
#pragma once

#include <memory>
#include <string>

#include "KorRegistry.h"
#include "RegistryStore.h"

namespace KorRegistry {

// Holds the store it reads, so it stays valid when the file changes and a
// newer store replaces this one in the cache.
class StoreKey : public Key {
public:
    StoreKey(std::shared_ptr<const RegistryStore> store, const RegistryValues* values,
             std::string display_name, RootHives root, std::string folded_path);

    bool ValueExists(const char16_t* name) const override;
    unsigned int GetDWordValue(const char16_t* name) const override;
    std::string GetStringValue(const char16_t* name) const override;
    std::vector<NameAndLine> Values() const override;
    std::vector<NameAndLine> SubKeys() const override;

private:
    // A null name is the key's default value, as in the Windows registry.
    const RegistryValue* Find(const char16_t* name) const;
    // "value \"Name\" of HKEY_...\\Key (file)", for the messages of a failed read.
    std::string Where(const char16_t* name) const;

    std::shared_ptr<const RegistryStore> store_;
    const RegistryValues* values_;
    std::string display_name_;  // "HKEY_LOCAL_MACHINE\\SOFTWARE\\..." for messages
    RootHives root_;
    std::string folded_path_;
};

}  // namespace KorRegistry
