/*
 * Keeps the base part of a per-thread record: the maker's thread id, a monotonic start time and a
 * link to the ZELThread it is registered with. Construction fills the first two and leaves the
 * link null; destruction cuts the link under the registration lock. CopyThreadInfo refreshes the
 * id and the time from another record and leaves the link alone.
 */
#include "ZELThreadInfo.h"

#include <chrono>

#include "Process.h"
#include "ThreadInfoRegistration.h"
#include "ZELThread.h"

namespace {

constexpr int32_t kPointerError = static_cast<int32_t>(0x80004003);

int64_t MonotonicMicroseconds() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

}  // namespace

ZELThreadInfo::ZELThreadInfo()
    : thread_id_(KorBase::GetCurrentThreadID()),
      timing_start_us_(MonotonicMicroseconds()),
      registered_with_(nullptr) {}

// Delegates to the default constructor, so a copy made on another thread carries that thread's id
// and a new start time.
ZELThreadInfo::ZELThreadInfo(const ZELThreadInfo&) : ZELThreadInfo() {}

ZELThreadInfo& ZELThreadInfo::operator=(const ZELThreadInfo&) { return *this; }

ZELThreadInfo::~ZELThreadInfo() { UnregisterFromThread(); }

void ZELThreadInfo::UnregisterFromThread() {
    std::lock_guard<std::mutex> guard(ThreadInfoRegistrationLock());
    if (registered_with_ != nullptr) registered_with_->UnlinkLocked();
}

int32_t ZELThreadInfo::CopyThreadInfo(ZELThreadInfo* source) {
    if (source == nullptr) return kPointerError;
    thread_id_ = source->thread_id_;
    timing_start_us_.store(source->GetTimingStartUs(), std::memory_order_relaxed);
    return 0;
}

// Steps by sizeof(ZELThreadInfo), so the array must hold this exact class; index is not checked
// against its length.
int32_t ZELThreadInfo::NextThreadInfo(ZELThreadInfo** oInfo, int index) {
    if (oInfo == nullptr) return kPointerError;
    *oInfo = this + index;
    return 0;
}

void ZELThreadInfo::Print(std::basic_ostream<char16_t>&) {}

int32_t ZELThreadInfo::RestartTiming() {
    timing_start_us_.store(MonotonicMicroseconds(), std::memory_order_relaxed);
    return 0;
}
