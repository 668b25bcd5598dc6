#include "RegistryStore.h"

namespace KorRegistry {

namespace {

std::string StoreKeyName(RootHives root, const std::string& folded_path) {
    return std::to_string(static_cast<int>(root)) + "\\" + folded_path;
}

}  // namespace

const char* HiveName(RootHives root) {
    switch (root) {
        case ROOT_CLASSES: return "HKEY_CLASSES_ROOT";
        case ROOT_CURRENT_USER: return "HKEY_CURRENT_USER";
        case ROOT_USERS: return "HKEY_USERS";
        case ROOT_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case ROOT_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    }
    return "HKEY_UNKNOWN";
}

const RegistryValues* RegistryStore::Find(RootHives root, const std::string& folded_path) const {
    auto it = keys_.find(StoreKeyName(root, folded_path));
    return it == keys_.end() ? nullptr : &it->second;
}

RegistryValues& RegistryStore::AddKey(RootHives root, const std::string& folded_path) {
    for (size_t cut = folded_path.find('\\'); cut != std::string::npos; cut = folded_path.find('\\', cut + 1)) {
        keys_[StoreKeyName(root, folded_path.substr(0, cut))];
    }
    keys_[StoreKeyName(root, "")];
    return keys_[StoreKeyName(root, folded_path)];
}

void RegistryStore::DeleteKey(RootHives root, const std::string& folded_path) {
    const std::string name = StoreKeyName(root, folded_path);
    // The hive's own key is "<hive>\\", so everything in the hive lies below it.
    const std::string below = folded_path.empty() ? name : name + "\\";
    for (auto it = keys_.lower_bound(name); it != keys_.end();) {
        if (it->first == name || it->first.compare(0, below.size(), below) == 0) {
            it = keys_.erase(it);
        } else if (it->first.compare(0, name.size(), name) == 0) {
            ++it;  // a sibling that shares the prefix ("abc" after "ab")
        } else {
            break;
        }
    }
}

}  // namespace KorRegistry
