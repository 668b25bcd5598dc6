#include "BacktraceCallStack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace KorBase {

namespace {

constexpr int kMaxFrames = 128;

// The readable form of a symbol; C symbols and names the demangler does not
// know stay as they are.
std::string Demangle(const char* symbol) {
    int status = 0;
    char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) return symbol;
    std::string out(readable);
    std::free(readable);
    return out;
}

// "#3 0x00007f1234567890 Symbol+0x1c (libname.so)". Hidden and static
// functions are not in the dynamic symbol table: those frames show the
// module and the offset into it, which addr2line resolves.
std::string FrameLine(int index, void* address) {
    char head[64];
    std::snprintf(head, sizeof head, "#%d 0x%016jx", index,
                  static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(address)));
    std::string line(head);
    Dl_info info{};
    if (dladdr(address, &info) == 0) return line;
    const auto at = reinterpret_cast<uintptr_t>(address);
    char offset[32];
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
        std::snprintf(offset, sizeof offset, "+0x%jx",
                      static_cast<uintmax_t>(at - reinterpret_cast<uintptr_t>(info.dli_saddr)));
        line += " " + Demangle(info.dli_sname) + offset;
    } else if (info.dli_fbase != nullptr) {
        std::snprintf(offset, sizeof offset, " +0x%jx",
                      static_cast<uintmax_t>(at - reinterpret_cast<uintptr_t>(info.dli_fbase)));
        line += offset;
    }
    if (info.dli_fname != nullptr) line += std::string(" (") + info.dli_fname + ")";
    return line;
}

}  // namespace

// Not inlined, so that its own frame is exactly the first one captured.
__attribute__((noinline)) BacktraceCallStack::BacktraceCallStack(int skip) {
    void* buffer[kMaxFrames];
    const int count = backtrace(buffer, kMaxFrames);
    const int first = skip + 1;
    for (int i = first < count ? first : count; i < count; ++i) frames_.push_back(buffer[i]);
}

int BacktraceCallStack::FrameCount() const { return static_cast<int>(frames_.size()); }

void BacktraceCallStack::Dispose() { delete this; }

ReturnWString BacktraceCallStack::Text() const {
    std::string text;
    for (size_t i = 0; i < frames_.size(); ++i) {
        if (i != 0) text += '\n';
        text += FrameLine(static_cast<int>(i), frames_[i]);
    }
    return MultiByteToWideChar(text, false);
}

}  // namespace KorBase
