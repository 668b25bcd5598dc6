// Public: one pool thread, as its task sees it.
#pragma once

#include <atomic>

#include "R7PlatformExport.h"

class ZELThreadInfo;
class ZELBasicThreadPool;

// Made and destroyed by the pool; lives while its thread runs a task.
class R7PLATFORM_API ZELThread {
public:
    ZELThread(ZELBasicThreadPool& pool, unsigned long index);
    // Ends a registration still in force.
    ~ZELThread();
    ZELThread(const ZELThread&) = delete;
    ZELThread& operator=(const ZELThread&) = delete;

    // Registers the record the pool copies for this thread (null clears it)
    // and stamps it with this thread's kernel id, wherever it was made.
    // Replaces an earlier registration; a record registered with another
    // thread moves to this one. Always true. The pool clears the
    // registration when the task's Run returns.
    bool SetThreadInfoHandle(ZELThreadInfo* info);

    // For the pool: copies the registered record into target (through
    // target's CopyThreadInfo) under the registration lock; false when none
    // is registered or the copy fails. CopyThreadInfo must not register.
    bool CopyRegisteredInfo(ZELThreadInfo* target);
    // Unregisters info if it is this thread's record.
    void Forget(ZELThreadInfo* info);

    ZELBasicThreadPool& GetPool() const { return pool_; }
    // The pool's number for this thread, in start order.
    unsigned long GetIndex() const { return index_; }
    // The kernel id of the thread (0 until it has started).
    unsigned long GetKernelThreadID() const { return kernel_id_.load(); }

private:
    friend class ZELThreadInfo;
    friend class ZELBasicThreadPool;  // records the kernel id as the thread starts
    // Both sides of a registration change together; the lock is held.
    void UnlinkLocked();

    ZELBasicThreadPool& pool_;
    unsigned long index_;
    ZELThreadInfo* info_;  // guarded by the registration lock
    std::atomic<unsigned long> kernel_id_;
};
