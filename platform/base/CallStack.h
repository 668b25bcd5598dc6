// Public: a captured call stack of the current thread.
#pragma once

#include "R7PlatformExport.h"
#include "Strings.h"

namespace KorBase {

// Slot order matters to callers that know only the table: destructor,
// FrameCount, Dispose (third), Text (fourth).
class R7PLATFORM_API CallStack {
public:
    virtual ~CallStack();
    virtual int FrameCount() const = 0;
    // Destroys the object; it must not be used afterwards.
    virtual void Dispose() = 0;
    // One line per frame: index, address and, where known, the symbol.
    virtual ReturnWString Text() const = 0;
};

// Captures the stack of the calling thread. The context argument is reserved
// and must be null. The caller disposes of the result with Dispose().
R7PLATFORM_API CallStack* CreateCallStack(void* context);

}  // namespace KorBase
