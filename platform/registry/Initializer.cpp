#include <atomic>

#include "KorRegistry.h"
#include "RegistryStoreCache.h"

namespace KorRegistry {

namespace {
std::atomic<long> g_initializers{0};
}

// The store is opened on demand and kept by its own cache. The first user
// reads it once all the same, so that a malformed store is reported when the
// process starts rather than at its first reader (a server's first client).
Initializer::Initializer() {
    if (g_initializers++ != 0) return;
    try {
        LoadStore(StorePath());
    } catch (const KeyException&) {
        // A missing store is an ordinary one; a malformed one was reported.
    }
}

Initializer::~Initializer() { --g_initializers; }

}  // namespace KorRegistry
