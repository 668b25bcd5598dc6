/*
 * Runs tasks on threads of their own, one task per thread, with its lists and flags kept in State
 * under one lock. Tasks that arrive before the start wait in a pending list; later ones go to
 * LaunchLocked, which claims the task, starts the thread and lists its Worker. RunPoolThread
 * carries the task to its end and marks the Worker finished under the lock. Releasing only sets
 * the task's cancellation flag; a finished Worker stays listed until an AddThread, a wait or the
 * destructor takes it out and joins it with the lock dropped.
 */
#include "ZELBasicThreadPool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>

#include "Process.h"
#include "Strings.h"
#include "ThreadLibraryLog.h"

namespace {

// Linux keeps 15 bytes of a thread name (16 with the terminator).
constexpr size_t kThreadNameBytes = 15;
constexpr unsigned int kAllTasks = 0xFFFFFFFFu;

std::atomic<int> g_refuse_add_thread{0};

// Cut at a character boundary, so a debugger never shows half a character.
std::string ThreadNameFor(const std::u16string& pool_name) {
    std::string name = KorBase::WideCharToMultiByte(pool_name, false);
    if (name.size() <= kThreadNameBytes) return name;
    // Index 15 is the first byte dropped; while it continues a character, the cut steps back to
    // that character's first byte. Fourteen ASCII letters and one two-byte character make 16
    // bytes, so the cut moves from 15 to 14.
    size_t cut = kThreadNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

bool TakeRefusalForTests() {
    int n = g_refuse_add_thread.load();
    while (n > 0) {
        // A failed exchange reloads n, so of the threads racing for the last refusal one takes it
        // and the others leave the loop at 0.
        if (g_refuse_add_thread.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

}  // namespace

struct ZELBasicThreadPool::Worker {
    std::unique_ptr<ZELThread> thread;
    ZELTask* task = nullptr;
    std::thread os_thread;
    bool released = false;  // guarded by the pool's lock
    bool finished = false;  // guarded by the pool's lock; Run has returned

    bool IsLive() const { return !released && !finished; }
};

struct ZELBasicThreadPool::State {
    std::u16string name;
    std::string thread_name;
    int max_threads = 0;

    std::mutex lock;
    std::condition_variable finished_changed;
    bool started = false;
    std::vector<ZELTask*> pending;                 // to run at Start
    std::vector<std::unique_ptr<Worker>> workers;  // in start order
    unsigned long next_index = 0;

    // With three workers, one released and one finished, the count is 1; a released worker leaves
    // it at once, though its Run may still be going.
    int LiveCount() const {
        return static_cast<int>(std::count_if(workers.begin(), workers.end(),
                                              [](const std::unique_ptr<Worker>& w) { return w->IsLive(); }));
    }
    // Pending tasks use up room too: with a maximum of 2 and two pending, 0 + 2 < 2 fails and a
    // third task is refused.
    bool HasRoom() const { return LiveCount() + static_cast<int>(pending.size()) < max_threads; }
    bool AllReleasedFinished() const {
        return std::all_of(workers.begin(), workers.end(),
                           [](const std::unique_ptr<Worker>& w) { return !w->released || w->finished; });
    }
    // Moves the workers whose Run has returned out of the list, for joining
    // once the lock is dropped.
    std::vector<std::unique_ptr<Worker>> TakeFinished() {
        // Stable, because ReleaseThread and GetThreadInfo rely on the start order of the workers
        // that remain.
        auto done_begin = std::stable_partition(
            workers.begin(), workers.end(), [](const std::unique_ptr<Worker>& w) { return !w->finished; });
        std::vector<std::unique_ptr<Worker>> done(std::make_move_iterator(done_begin),
                                                  std::make_move_iterator(workers.end()));
        workers.erase(done_begin, workers.end());
        return done;
    }
    std::vector<std::unique_ptr<Worker>> TakeAll() {
        std::vector<std::unique_ptr<Worker>> all;
        all.swap(workers);
        return all;
    }
    // Needs the lock and a live worker: once finished, the task may already belong to another
    // thread, whose run this would cancel.
    void ReleaseWorker(Worker& w) {
        w.released = true;
        w.task->canceled_.store(true, std::memory_order_release);
    }
};

ZELBasicThreadPool::ZELBasicThreadPool(const char16_t* name, ZELThreadMgr&, int, int, int, int max_threads,
                                       ZELTask* task, bool, bool)
    : state_(new State) {
    state_->name = name != nullptr ? name : u"";
    state_->thread_name = ThreadNameFor(state_->name);
    state_->max_threads = std::max(max_threads, 0);
    if (task != nullptr) state_->pending.push_back(task);
}

ZELBasicThreadPool::~ZELBasicThreadPool() {
    std::vector<std::unique_ptr<Worker>> all;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->pending.clear();
        for (auto& w : state_->workers) {
            if (w->IsLive()) state_->ReleaseWorker(*w);
        }
        // Joining under the lock would hang, since each thread takes it once more to mark itself
        // finished.
        all = state_->TakeAll();
    }
    // The threads still finish under the lock and on their Worker records,
    // both of which live until every join has returned.
    Join(all);
}

// The pool thread's whole life. After Run returns, the registration is
// cleared first; then, under the pool's lock, the task is let go and the
// worker marked finished together, so ReleaseThread never cancels a task
// that another pool has taken up since.
void ZELBasicThreadPool::RunPoolThread(State* state, Worker* worker) {
    if (!state->thread_name.empty()) pthread_setname_np(pthread_self(), state->thread_name.c_str());
    // Stored before Run, so a record registered from inside Run receives the thread's id.
    worker->thread->kernel_id_.store(KorBase::GetCurrentThreadID());
    // An exception leaving a thread function would end the process; here it is logged and the
    // thread finishes as usual.
    try {
        worker->task->Run();
    } catch (...) {
        LogThreadLibrary("Error", u"ZELBasicThreadPool: a task's Run ended with an exception",
                         "ZELBasicThreadPool");
    }
    worker->thread->SetThreadInfoHandle(nullptr);
    std::lock_guard<std::mutex> guard(state->lock);
    ZELThread* mine = worker->thread.get();
    worker->task->thread_.compare_exchange_strong(mine, nullptr);
    worker->finished = true;
    state->finished_changed.notify_all();
}

bool ZELBasicThreadPool::LaunchLocked(ZELTask* task) {
    State& s = *state_;
    if (!s.HasRoom()) return false;
    try {
        // Reserved before the thread runs: a push_back that threw afterwards would destroy a
        // joinable std::thread, which terminates the process.
        s.workers.reserve(s.workers.size() + 1);
        auto worker = std::make_unique<Worker>();
        worker->thread = std::make_unique<ZELThread>(*this, s.next_index);
        worker->task = task;
        // Claimed before the thread exists, so GetThread answers from Run's
        // first line and no second thread can take the same task.
        ZELThread* expected = nullptr;
        if (!task->thread_.compare_exchange_strong(expected, worker->thread.get())) return false;
        // Cleared only after the claim succeeded, so a refused attempt does not wipe a
        // cancellation meant for the thread already running the task.
        task->canceled_.store(false, std::memory_order_release);
        try {
            // The new thread may run at once, but it needs the pool's lock to mark itself
            // finished, so its worker is listed by then.
            worker->os_thread = std::thread(&ZELBasicThreadPool::RunPoolThread, state_.get(), worker.get());
        } catch (...) {
            task->thread_.store(nullptr);
            return false;
        }
        ++s.next_index;
        s.workers.push_back(std::move(worker));  // cannot throw: reserved above
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void ZELBasicThreadPool::Join(std::vector<std::unique_ptr<Worker>>& done) {
    for (auto& w : done) {
        if (w->os_thread.joinable()) w->os_thread.join();
    }
    done.clear();
}

bool ZELBasicThreadPool::SetTask(std::vector<ZELTask*>& tasks, unsigned int count, bool) {
    const size_t n = count == kAllTasks ? tasks.size() : std::min<size_t>(count, tasks.size());
    bool all_taken = true;
    std::lock_guard<std::mutex> guard(state_->lock);
    for (size_t i = 0; i < n; ++i) {
        ZELTask* task = tasks[i];
        if (task == nullptr) continue;
        if (state_->started) {
            // The launch comes first in the expression, so an earlier failure does not skip the
            // remaining tasks.
            all_taken = LaunchLocked(task) && all_taken;
        } else if (state_->HasRoom()) {
            state_->pending.push_back(task);
        } else {
            all_taken = false;
        }
    }
    return all_taken;
}

bool ZELBasicThreadPool::Start() {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->started) return true;
    state_->started = true;
    std::vector<ZELTask*> to_start;
    // Emptied before launching, because HasRoom counts pending tasks: two of them at a maximum of
    // 2 would otherwise block every launch.
    to_start.swap(state_->pending);
    bool all_started = true;
    for (ZELTask* task : to_start) all_started = LaunchLocked(task) && all_started;
    return all_started;
}

bool ZELBasicThreadPool::AddThread(ZELTask* task, bool) {
    if (task == nullptr || TakeRefusalForTests()) return false;
    std::vector<std::unique_ptr<Worker>> done;
    bool added;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Reaping here keeps a pool whose tasks end by themselves from
        // piling up finished threads.
        done = state_->TakeFinished();
        if (!state_->started) {
            added = state_->HasRoom();
            if (added) state_->pending.push_back(task);
        } else {
            added = LaunchLocked(task);
        }
    }
    // When a task of this pool calls from its Run, its own worker is not finished and so is not
    // among those joined.
    Join(done);
    return added;
}

bool ZELBasicThreadPool::ReleaseThread() {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto& workers = state_->workers;
    // Searching from the back finds the live worker started last; released ones are skipped, so
    // each further call asks another thread to end.
    auto newest = std::find_if(workers.rbegin(), workers.rend(),
                               [](const std::unique_ptr<Worker>& w) { return w->IsLive(); });
    if (newest != workers.rend()) {
        state_->ReleaseWorker(**newest);
        return true;
    }
    if (state_->pending.empty()) return false;
    state_->pending.pop_back();
    return true;
}

bool ZELBasicThreadPool::ReleaseAll() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->pending.clear();
    for (auto& w : state_->workers) {
        if (w->IsLive()) state_->ReleaseWorker(*w);
    }
    return true;
}

bool ZELBasicThreadPool::WaitForReleasedCompletion(unsigned int ms) {
    std::vector<std::unique_ptr<Worker>> done;
    bool all_finished;
    {
        std::unique_lock<std::mutex> lock(state_->lock);
        all_finished = state_->finished_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                                         [this] { return state_->AllReleasedFinished(); });
        done = state_->TakeFinished();
    }
    Join(done);
    return all_finished;
}

int ZELBasicThreadPool::Size() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->LiveCount();
}

bool ZELBasicThreadPool::GetThreadInfo(ZELThreadInfo* infos, int length, int* index) {
    int first = index != nullptr ? *index : 0;
    std::lock_guard<std::mutex> guard(state_->lock);
    const int live = state_->LiveCount();
    // With nothing to copy, infos and length do not matter and *index stays as it is.
    if (live == 0) return first >= 0;
    // With first 2 and three live workers, a length of 5 just fits: slots 2, 3 and 4 are filled
    // and *index ends at 5. A length of 4 is refused before anything is written.
    if (infos == nullptr || first < 0 || length - first < live) return false;
    int slot = first;
    for (const auto& w : state_->workers) {
        if (!w->IsLive()) continue;
        ZELThreadInfo* element = nullptr;
        if (infos->NextThreadInfo(&element, slot) != 0 || element == nullptr) return false;
        w->thread->CopyRegisteredInfo(element);
        ++slot;
    }
    if (index != nullptr) *index = slot;
    return true;
}

const std::u16string& ZELBasicThreadPool::GetName() const { return state_->name; }

void ZELBasicThreadPool::RefuseAddThreadForTests(int n) { g_refuse_add_thread.store(std::max(n, 0)); }
