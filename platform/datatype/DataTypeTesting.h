// Internal: seams of the data-type layer for tests (failed creations).
#pragma once

#include "R7PlatformExport.h"

namespace KorDataType {
namespace Testing {

// The next `times` calls of CreateBinaryCollection return null, as when the
// memory cannot be had. Costs one relaxed load per call while unarmed.
R7PLATFORM_API void FailCollectionCreations(int times);
// Disarms; true when armed failures were left unspent.
R7PLATFORM_API bool ClearFailedCollectionCreations();

}  // namespace Testing
}  // namespace KorDataType
