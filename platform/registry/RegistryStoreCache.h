// Internal: the parsed store files, kept while the files stay unchanged.
#pragma once

#include <memory>
#include <string>

#include "RegistryStore.h"

namespace KorRegistry {

// The store in path, parsed again only when its bytes change. A file whose
// device, inode, size, modification and change times are as before is not
// even read again, unless it changed in the last seconds (timestamps are too
// coarse to tell then). A malformed file is remembered the same way. Throws
// KeyException for a file that cannot be read or is malformed. Safe from
// any thread.
std::shared_ptr<const RegistryStore> LoadStore(const std::string& path);

}  // namespace KorRegistry
