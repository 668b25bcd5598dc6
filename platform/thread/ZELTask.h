// Public: the unit of work a pool thread runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "R7PlatformExport.h"

class ZELThread;
class ZELBasicThreadPool;

// Slot order: Run (the body), Notify, the destructor, CancelLog. A task
// runs on at most one pool thread at a time; the pool does not own it, and
// it must outlive the thread that runs it. Cancellation is cooperative: the
// flag turns true when the pool releases the task's thread, Run is expected
// to poll IsCanceled and return, and the flag is cleared when a pool takes
// the task up again.
class R7PLATFORM_API ZELTask {
public:
    ZELTask();
    virtual int Run() = 0;
    // The pool's second operation; unused by the pool itself.
    virtual int Notify(int32_t code) = 0;
    virtual ~ZELTask();
    // Writes one Trace record that the task was cancelled.
    virtual void CancelLog();

    // 0 and *oThread = the running thread (null when not running); safe from
    // any thread.
    int32_t GetThread(ZELThread** oThread);
    // 0 and *oCanceled = whether the task has been asked to end.
    // 0x80004003 for a null argument.
    int32_t IsCanceled(bool* oCanceled);

private:
    friend class ZELBasicThreadPool;
    std::atomic<ZELThread*> thread_;
    std::atomic<bool> canceled_;
};
