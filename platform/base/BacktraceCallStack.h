// Internal: the call stack captured with the C library's backtrace.
#pragma once

#include <vector>

#include "CallStack.h"

namespace KorBase {

class BacktraceCallStack : public CallStack {
public:
    // Leaves out its own frame and the skip frames of its callers above it.
    explicit BacktraceCallStack(int skip);
    int FrameCount() const override;
    void Dispose() override;
    ReturnWString Text() const override;

private:
    std::vector<void*> frames_;
};

}  // namespace KorBase
