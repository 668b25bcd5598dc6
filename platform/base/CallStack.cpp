#include "CallStack.h"

#include "BacktraceCallStack.h"

namespace KorBase {

CallStack::~CallStack() = default;

// Not inlined, so that exactly one frame (this one) is left out and the
// text begins with the caller.
__attribute__((noinline)) CallStack* CreateCallStack(void*) { return new BacktraceCallStack(1); }

}  // namespace KorBase
