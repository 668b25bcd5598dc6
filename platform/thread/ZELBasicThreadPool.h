// Public: a pool of std::threads that runs one task per thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "R7PlatformExport.h"
#include "ZELTask.h"
#include "ZELThread.h"
#include "ZELThreadInfo.h"
#include "ZELThreadMgr.h"

// Every thread runs one task's Run until it returns; a released thread's
// task reports IsCanceled true and the thread ends when Run returns. The
// destructor releases every thread and joins it, so no thread outlives the
// pool. All operations may be called from any thread.
class R7PLATFORM_API ZELBasicThreadPool {
public:
    // min_threads and initial_tasks are advisory; max_threads bounds Size()
    // (AddThread refuses beyond it); `task`, when given, is run by one thread
    // at Start. The flags are accepted for the callers' form.
    ZELBasicThreadPool(const char16_t* name, ZELThreadMgr& mgr, int min_threads, int initial_tasks, int reserved,
                       int max_threads, ZELTask* task, bool flag1, bool flag2);
    virtual ~ZELBasicThreadPool();
    ZELBasicThreadPool(const ZELBasicThreadPool&) = delete;
    ZELBasicThreadPool& operator=(const ZELBasicThreadPool&) = delete;

    // Tasks to run at Start: the first `count` of tasks (0xFFFFFFFF: all).
    bool SetTask(std::vector<ZELTask*>& tasks, unsigned int count, bool flag);
    // Starts one thread per task set; tasks added after Start run at once.
    bool Start();
    // Runs task on one more thread; false when the pool is at max_threads
    // or the thread cannot be started.
    bool AddThread(ZELTask* task, bool flag);
    // The newest running thread is asked to end.
    bool ReleaseThread();
    // Every running thread is asked to end.
    bool ReleaseAll();
    // true when every released thread has finished within ms milliseconds
    // (their threads are then joined).
    bool WaitForReleasedCompletion(unsigned int ms);
    // Threads not yet released.
    int Size();
    // Fills infos[0 .. Size()-1] (stepped with NextThreadInfo, filled with
    // CopyThreadInfo) from the records the running threads registered, in
    // the order the threads were started. false when length < Size().
    bool GetThreadInfo(ZELThreadInfo* infos, int length, int* index);

    const std::u16string& GetName() const;

    // Test seam: the next n AddThread calls refuse (as at max_threads).
    static void RefuseAddThreadForTests(int n);

private:
    friend class ZELThread;
    struct State;
    std::unique_ptr<State> state_;
};
