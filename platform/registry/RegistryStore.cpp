#include "RegistryStore.h"

#include <algorithm>

#include "RegistryText.h"

namespace KorRegistry {

namespace {

std::string StoreKeyName(RootHives root, const std::string& folded_path) {
    return std::to_string(static_cast<int>(root)) + "\\" + folded_path;
}

// What the names of the keys below `name` begin with. The hive's own key is
// "<hive>\\", so everything in the hive lies below it.
std::string BelowPrefix(const std::string& name, const std::string& folded_path) {
    return folded_path.empty() ? name : name + "\\";
}

}  // namespace

const char* HiveName(RootHives root) {
    switch (root) {
        case ROOT_CLASSES:
            return "HKEY_CLASSES_ROOT";
        case ROOT_CURRENT_USER:
            return "HKEY_CURRENT_USER";
        case ROOT_USERS:
            return "HKEY_USERS";
        case ROOT_LOCAL_MACHINE:
            return "HKEY_LOCAL_MACHINE";
        case ROOT_CURRENT_CONFIG:
            return "HKEY_CURRENT_CONFIG";
    }
    return "HKEY_UNKNOWN";
}

const RegistryValues* RegistryStore::Find(RootHives root, const std::string& folded_path) const {
    const std::string name = StoreKeyName(root, folded_path);
    auto it = keys_.find(name);
    if (it != keys_.end()) return &it->second;
    // A key named in no section exists when a key below it does, as every
    // parent does in a real registry; it holds no values.
    static const RegistryValues kNoValues;
    const std::string below = BelowPrefix(name, folded_path);
    it = keys_.lower_bound(below);
    return it != keys_.end() && it->first.compare(0, below.size(), below) == 0 ? &kNoValues : nullptr;
}

RegistryValues& RegistryStore::AddKey(RootHives root, const std::string& folded_path,
                                      const std::string& written_path, size_t line) {
    const std::string name = StoreKeyName(root, folded_path);
    if (line != 0) written_[name] = NameAndLine{written_path, line};
    return keys_[name];
}

std::vector<NameAndLine> RegistryStore::SubKeys(RootHives root, const std::string& folded_path) const {
    const std::string below = BelowPrefix(StoreKeyName(root, folded_path), folded_path);
    const size_t depth =
        folded_path.empty()
            ? 0
            : static_cast<size_t>(std::count(folded_path.begin(), folded_path.end(), '\\')) + 1;
    std::vector<NameAndLine> found;
    for (auto it = keys_.lower_bound(below);
         it != keys_.end() && it->first.compare(0, below.size(), below) == 0; ++it) {
        auto written = written_.find(it->first);
        if (written == written_.end()) continue;
        // The component at this depth of the path as written.
        const std::string& path = written->second.name;
        size_t start = 0;
        for (size_t d = 0; d < depth && start != std::string::npos; ++d) {
            start = path.find('\\', start);
            if (start != std::string::npos) ++start;
        }
        if (start == std::string::npos) continue;
        const std::string component = path.substr(start, path.find('\\', start) - start);
        bool seen = false;
        for (const NameAndLine& f : found) seen = seen || FoldCase(f.name) == FoldCase(component);
        if (!seen) found.push_back(NameAndLine{component, written->second.line});
    }
    return found;
}

void RegistryStore::DeleteKey(RootHives root, const std::string& folded_path) {
    const std::string name = StoreKeyName(root, folded_path);
    // The parent outlives the deletion even where only this key made it exist.
    if (!folded_path.empty() && Find(root, folded_path) != nullptr) {
        const size_t cut = folded_path.rfind('\\');
        AddKey(root, cut == std::string::npos ? std::string() : folded_path.substr(0, cut));
    }
    const std::string below = BelowPrefix(name, folded_path);
    for (auto it = keys_.lower_bound(name); it != keys_.end();) {
        if (it->first == name || it->first.compare(0, below.size(), below) == 0) {
            written_.erase(it->first);
            it = keys_.erase(it);
        } else if (it->first.compare(0, name.size(), name) == 0) {
            ++it;  // a sibling that shares the prefix ("abc" after "ab")
        } else {
            break;
        }
    }
}

}  // namespace KorRegistry
