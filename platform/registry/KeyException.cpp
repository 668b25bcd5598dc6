/*
 * Constructors that pass the message to std::runtime_error, whose what() returns it.
 */
#include "KorRegistry.h"

namespace KorRegistry {

KeyException::KeyException(const std::string& what) : std::runtime_error(what) {}

StoreUnusable::StoreUnusable(const std::string& what) : KeyException(what) {}

}  // namespace KorRegistry
