/*
 * Holds the two atomics a pool and a task share: the pool writes the claiming thread and the
 * cancellation flag, and GetThread and IsCanceled read them without taking a lock.
 */
#include "ZELTask.h"

#include "ThreadLibraryLog.h"

namespace {
constexpr int32_t kPointerError = static_cast<int32_t>(0x80004003);
}

ZELTask::ZELTask() : thread_(nullptr), canceled_(false) {}

ZELTask::~ZELTask() = default;

void ZELTask::CancelLog() {
    LogThreadLibrary("Trace", u"ZELTask::CancelLog(): the task was cancelled", "ZELTask::CancelLog");
}

int32_t ZELTask::GetThread(ZELThread** oThread) {
    if (oThread == nullptr) return kPointerError;
    *oThread = thread_.load(std::memory_order_acquire);
    return 0;
}

int32_t ZELTask::IsCanceled(bool* oCanceled) {
    if (oCanceled == nullptr) return kPointerError;
    *oCanceled = canceled_.load(std::memory_order_acquire);
    return 0;
}
