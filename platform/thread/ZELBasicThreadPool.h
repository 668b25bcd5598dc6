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
// task reports IsCanceled true and the thread ends when Run returns.
// Cancellation is cooperative: a task must poll IsCanceled. The destructor
// releases every thread and joins it, so no thread outlives the pool; a task
// that never polls therefore blocks the destructor. Threads are named after
// the pool (its first 15 bytes). All operations may be called from any
// thread, from a task's Run too (the destructor excepted: a thread cannot
// join itself), but not from a CopyThreadInfo that the pool is running.
class R7PLATFORM_API ZELBasicThreadPool {
public:
    // min_threads, initial_tasks and reserved are advisory; max_threads
    // bounds the threads running plus the tasks waiting for Start (negative
    // is taken as 0); `task`, when given, is run by one thread at Start. The
    // flags are accepted for the callers' form.
    ZELBasicThreadPool(const char16_t* name, ZELThreadMgr& mgr, int min_threads, int initial_tasks,
                       int reserved, int max_threads, ZELTask* task, bool flag1, bool flag2);
    virtual ~ZELBasicThreadPool();
    ZELBasicThreadPool(const ZELBasicThreadPool&) = delete;
    ZELBasicThreadPool& operator=(const ZELBasicThreadPool&) = delete;

    // The first `count` of tasks (0xFFFFFFFF: all; null entries skipped) are
    // to run: at Start, or at once when the pool has started. false when one
    // of them could not be taken (see AddThread).
    bool SetTask(std::vector<ZELTask*>& tasks, unsigned int count, bool flag);
    // Starts one thread per task set or added so far; later tasks run at
    // once. false when one of them could not start. A second call does
    // nothing and returns true.
    bool Start();
    // Runs task on one more thread (before Start: at Start). false for a null
    // task, at max_threads, for a task that a thread already runs, or when
    // the thread cannot be started. A task's cancellation flag is cleared
    // when a thread takes it up.
    bool AddThread(ZELTask* task, bool flag);
    // The newest running thread is asked to end (before Start: the newest
    // waiting task is dropped). false when there is none.
    bool ReleaseThread();
    // Every running thread is asked to end, and tasks waiting for Start are
    // dropped.
    bool ReleaseAll();
    // true when every released thread has finished within ms milliseconds.
    // Finished threads are joined either way; the others are joined by a
    // later call or by the destructor.
    bool WaitForReleasedCompletion(unsigned int ms);
    // Threads running a task that were not released (a thread whose Run
    // returned by itself no longer counts).
    int Size();
    // Fills Size() records from infos[*index] on (stepped with infos'
    // NextThreadInfo, each filled with its CopyThreadInfo) from the records
    // the threads registered, in the order the threads were started; a
    // thread that has registered none leaves its element as it was. *index
    // (null: 0) is then advanced past the last record filled. false for a
    // null infos when records are due, or when length - *index < Size().
    bool GetThreadInfo(ZELThreadInfo* infos, int length, int* index);

    const std::u16string& GetName() const;

    // Test seam: the next n AddThread calls, of any pool, refuse (as at
    // max_threads); 0 disarms.
    static void RefuseAddThreadForTests(int n);

private:
    struct State;
    struct Worker;  // one thread and the task it runs

    static void RunPoolThread(State* state, Worker* worker);
    // Takes task up on a new thread; the pool's lock is held.
    bool LaunchLocked(ZELTask* task);
    // Joins threads whose Run returned; the pool's lock is not held.
    static void Join(std::vector<std::unique_ptr<Worker>>& done);

    std::unique_ptr<State> state_;
};
