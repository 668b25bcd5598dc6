#include "PureCall.h"

#include <cstdlib>
#include <memory>

#include "CallStack.h"
#include "KorLog.h"
#include "NetInitializer.h"
#include "StrongPtr.h"

namespace {

struct CallStackDisposer {
    void operator()(KorBase::CallStack* stack) const { stack->Dispose(); }
};

// Null when the router cannot be created: the process then ends without a
// record rather than with an exception escaping the handler.
KorLog::Router* kernelRouter() {
    // Function-local static: its initialisation is thread-safe, so two
    // threads entering the handler at once create the router only once, and
    // its release runs among the exit handlers.
    static KorBase::StrongPtr<KorLog::Router> kernel_router = []() -> KorBase::StrongPtr<KorLog::Router> {
        try {
            return KorLog::CreateRouter("Kernel", "Error", KorSynch::LOCK_CATEGORY_LEAF);
        } catch (...) {
            return nullptr;
        }
    }();
    return kernel_router.get();
}

}  // namespace

int _purecall() {
    KorLog::Router* router = kernelRouter();
    // Not released: exit does not unwind this frame.
    std::unique_ptr<KorBase::CallStack, CallStackDisposer> stack(KorBase::CreateCallStack(nullptr));
    if (router != nullptr && router->enabled.load(std::memory_order_relaxed)) {
        KorResource::MessageFormatter& f = KorLog::GetMessageFormatter();
        f << (stack ? stack->Text() : KorBase::ReturnWString());
        KorLog::LogMessage(*router, "_purecall(): Pure virtual function call:\n%1", f,
                           "\"_purecall(): Pure virtual function call:\\n%1\"");
    }
    std::exit(255);
}

int TestExport_purecall() { return 255; }

// Hidden, so the library's own vtables bind to it while the host and other
// libraries keep the runtime's handler.
extern "C" __attribute__((visibility("hidden"))) void __cxa_pure_virtual() { _purecall(); }
