// The captured call stack of the calling thread.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CallStack.h"
#include "KorLog.h"
#include "Strings.h"
#include "StrongPtr.h"

namespace {

struct Disposer {
    void operator()(KorBase::CallStack* s) const { s->Dispose(); }
};
using CallStackHolder = std::unique_ptr<KorBase::CallStack, Disposer>;

std::vector<std::string> Lines(const KorBase::CallStack& stack) {
    std::vector<std::string> lines;
    std::istringstream in(KorBase::WideCharToMultiByte(stack.Text(), false));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

__attribute__((noinline)) CallStackHolder CaptureHere() {
    return CallStackHolder(KorBase::CreateCallStack(nullptr));
}

__attribute__((noinline)) CallStackHolder CaptureOneLevelDeeper() {
    CallStackHolder stack = CaptureHere();
    asm volatile("" ::: "memory");  // keeps this frame from becoming a tail call
    return stack;
}

}  // namespace

// An empty or unnumbered text, or a frame count that disagrees with it,
// would leave the pure-call record without a usable stack.
TEST(CallStack, OneNumberedLinePerFrame) {
    CallStackHolder stack = CaptureHere();
    ASSERT_TRUE(stack);
    const std::vector<std::string> lines = Lines(*stack);
    ASSERT_GT(stack->FrameCount(), 2);
    ASSERT_EQ(static_cast<int>(lines.size()), stack->FrameCount());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("#" + std::to_string(i) + " 0x", 0), 0u) << lines[i];
}

// The stack must be the caller's: capturing one call deeper adds exactly one
// frame, so the platform's own frames are not in the text.
TEST(CallStack, StartsAtTheCaller) {
    CallStackHolder shallow = CaptureHere();
    CallStackHolder deep = CaptureOneLevelDeeper();
    ASSERT_TRUE(shallow && deep);
    EXPECT_EQ(deep->FrameCount(), shallow->FrameCount() + 1);
}

// A frame inside an exported C++ function must show its readable name: the
// sink below runs inside KorLog::LogString of the platform library.
TEST(CallStack, NamesExportedFramesDemangled) {
    struct StackCapturingSink : KorLog::LogSink {
        void Write(const KorLog::LogRecord&) override {
            CallStackHolder stack(KorBase::CreateCallStack(nullptr));
            text = KorBase::WideCharToMultiByte(stack->Text(), false);
        }
        std::string text;
    } sink;
    KorLog::LogSink* previous = KorLog::InstallSink(&sink);
    KorBase::StrongPtr<KorLog::Router> router(
        KorLog::CreateRouter("Test", "Error", KorSynch::LOCK_CATEGORY_LEAF));
    KorLog::LogString(*router, u"capture", "L\"capture\"");
    KorLog::InstallSink(previous);
    EXPECT_NE(sink.text.find("KorLog::LogString(KorLog::Router&"), std::string::npos) << sink.text;
    EXPECT_EQ(sink.text.find("_ZN6KorLog"), std::string::npos) << sink.text;
}
