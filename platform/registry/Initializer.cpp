#include <atomic>

#include "KorRegistry.h"
#include "RegistryStoreCache.h"

namespace KorRegistry {

namespace {
std::atomic<long> g_initializers{0};
}

// The store is opened on demand and kept by its own cache. The first user
// reads it once all the same, so that its first reader (a server's start)
// does not pay for the parse.
Initializer::Initializer() {
    if (g_initializers++ != 0) return;
    try {
        LoadStore(StorePath());
    } catch (const KeyException&) {
        // Reported, and refused, by whoever reads a setting from it.
    }
}

Initializer::~Initializer() { --g_initializers; }

}  // namespace KorRegistry
