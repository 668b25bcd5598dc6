/*
 * Hands the message to std::runtime_error, which keeps it for what().
 */
#include "KorRegistry.h"

namespace KorRegistry {

KeyException::KeyException(const std::string& what) : std::runtime_error(what) {}

}  // namespace KorRegistry
