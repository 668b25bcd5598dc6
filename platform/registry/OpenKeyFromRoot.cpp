/*
 * Checks the arguments, then looks the trimmed, case-folded path up in the cached store and wraps
 * the values found in a StoreKey; LoadStore's exceptions pass through.
 */
#include "KorRegistry.h"
#include "RegistryStoreCache.h"
#include "RegistryText.h"
#include "StoreKey.h"

namespace KorRegistry {

namespace {

bool IsKnownHive(RootHives root) { return root >= ROOT_CLASSES && root <= ROOT_CURRENT_CONFIG; }

// "\\SOFTWARE\\Vendor\\" and "software\\vendor" name the same key.
std::string NormalisedPath(const char16_t* path) {
    std::string p = Utf16ToUtf8(path);
    size_t b = 0;
    while (b < p.size() && p[b] == '\\') ++b;
    size_t e = p.size();
    while (e > b && p[e - 1] == '\\') --e;
    // A path of backslashes only leaves b == e and gives "", the hive's own key.
    return p.substr(b, e - b);
}

}  // namespace

std::unique_ptr<Key> OpenKeyFromRoot(RootHives root, const char16_t* path, bool writable) {
    if (!IsKnownHive(root))
        throw KeyException("unknown registry root " + std::to_string(static_cast<int>(root)));
    if (path == nullptr) throw KeyException("no key path given");
    if (writable) throw KeyException("the registry store is read-only");
    const std::string key_path = NormalisedPath(path);
    const std::string display = std::string(HiveName(root)) + (key_path.empty() ? "" : "\\" + key_path);
    const std::string store_path = StorePath();
    std::shared_ptr<const RegistryStore> store = LoadStore(store_path);
    const RegistryValues* values = store->Find(root, FoldCase(key_path));
    if (values == nullptr) throw KeyException("no key " + display + " in " + store_path);
    // values points into the store or at a static empty map, so the key takes the shared pointer
    // to keep them valid after the cache drops this store.
    return std::make_unique<StoreKey>(std::move(store), values, display, root, FoldCase(key_path));
}

}  // namespace KorRegistry
