#include "ThreadLibraryLog.h"

#include "KorLog.h"
#include "StrongPtr.h"

void LogThreadLibrary(const char* level, const char16_t* text, const char* source) noexcept {
    try {
        // These records are rare (a cancellation, a task that threw), so a
        // router made for the occasion costs nothing that matters.
        KorLog::Initializer log_init;
        KorBase::StrongPtr<KorLog::Router> router(
            KorLog::CreateRouter("Thread Library", level, KorSynch::LOCK_CATEGORY_LEAF));
        if (router && router->enabled.load()) KorLog::LogString(*router, text, source);
    } catch (...) {
    }
}
