// Public: everything of the base platform in one include.
#pragma once

#include "CallStack.h"
#include "Message.h"
#include "OwnershipPolicies.h"
#include "Process.h"
#include "ReferenceCounted.h"
#include "ReturnPtrI.h"
#include "Strings.h"
#include "StrongPtr.h"

namespace KorBase {
// Opaque buffer descriptor of the data-type factories; always null here.
class Buffer;
}  // namespace KorBase
