#include <atomic>

#include "KorRegistry.h"

namespace KorRegistry {

namespace {
std::atomic<long> g_initializers{0};
}

// The store is opened on demand and kept by its own cache, so bringing the
// platform up only counts its users.
Initializer::Initializer() {
    ++g_initializers;
}

Initializer::~Initializer() {
    --g_initializers;
}

}  // namespace KorRegistry
