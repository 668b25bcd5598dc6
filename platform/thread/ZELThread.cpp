/*
 * Links a pool thread and its registered record by a pointer each way, both changed here under the
 * registration lock.
 */
#include "ZELThread.h"

#include "ThreadInfoRegistration.h"
#include "ZELThreadInfo.h"

ZELThread::ZELThread(ZELBasicThreadPool& pool, unsigned long index)
    : pool_(pool), index_(index), info_(nullptr), kernel_id_(0) {}

ZELThread::~ZELThread() { SetThreadInfoHandle(nullptr); }

void ZELThread::UnlinkLocked() {
    if (info_ != nullptr) info_->registered_with_ = nullptr;
    info_ = nullptr;
}

bool ZELThread::SetThreadInfoHandle(ZELThreadInfo* info) {
    std::lock_guard<std::mutex> guard(ThreadInfoRegistrationLock());
    if (info == info_) return true;
    UnlinkLocked();
    if (info != nullptr) {
        // A record moving from another thread is cut loose there first; otherwise that thread
        // would keep pointing at it and later clear the new link.
        if (info->registered_with_ != nullptr) info->registered_with_->UnlinkLocked();
        info->registered_with_ = this;
        const unsigned long id = kernel_id_.load();
        // An id of 0 means the thread has not stored one yet, so the record keeps its own.
        if (id != 0) info->thread_id_ = id;
        info_ = info;
    }
    return true;
}

bool ZELThread::CopyRegisteredInfo(ZELThreadInfo* target) {
    if (target == nullptr) return false;
    std::lock_guard<std::mutex> guard(ThreadInfoRegistrationLock());
    if (info_ == nullptr) return false;
    return target->CopyThreadInfo(info_) == 0;
}

void ZELThread::Forget(ZELThreadInfo* info) {
    std::lock_guard<std::mutex> guard(ThreadInfoRegistrationLock());
    if (info != nullptr && info == info_) UnlinkLocked();
}
