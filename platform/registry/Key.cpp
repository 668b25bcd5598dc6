#include "KorRegistry.h"

namespace KorRegistry {

Key::~Key() = default;

}  // namespace KorRegistry
