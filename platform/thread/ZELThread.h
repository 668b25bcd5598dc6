// Public: one pool thread, as its task sees it.
#pragma once

#include "R7PlatformExport.h"

class ZELThreadInfo;
class ZELBasicThreadPool;

class R7PLATFORM_API ZELThread {
public:
    ZELThread(ZELBasicThreadPool& pool, unsigned long index);
    ~ZELThread();
    ZELThread(const ZELThread&) = delete;
    ZELThread& operator=(const ZELThread&) = delete;

    // Registers the record the pool copies for this thread (null clears it).
    // Replaces an earlier registration. Always true.
    bool SetThreadInfoHandle(ZELThreadInfo* info);

    // For the pool: copies the registered record into target under the
    // pool's lock; false when none is registered.
    bool CopyRegisteredInfo(ZELThreadInfo* target);
    // Called by a record that is destroyed while registered.
    void Forget(ZELThreadInfo* info);

private:
    ZELBasicThreadPool& pool_;
    unsigned long index_;
    ZELThreadInfo* info_;  // guarded by the pool's lock
};
