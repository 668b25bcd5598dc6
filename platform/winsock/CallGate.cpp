#include "CallGate.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {

namespace {

constexpr int kCallKinds = static_cast<int>(Testing::Call::Count_);

struct Injection {
    int wsa_error = 0;
    int skip = 0;
    int times = 0;
};

std::atomic<int> startup_count{0};

// Calls are counted per thread: one counter that every network thread bumps
// on every receive and send would bounce its cache line between them.
struct CallTally {
    std::atomic<long> counts[kCallKinds] = {};
};

struct TallyBook {
    std::mutex lock;
    std::vector<const CallTally*> live;
    long ended[kCallKinds] = {};
    // Calls made by a thread after its tally was folded in, at its very end.
    std::atomic<long> late[kCallKinds] = {};
};

// Never destroyed: a thread may end after the process's statics are gone.
TallyBook& Book() {
    static TallyBook* book = new TallyBook;
    return *book;
}

// Plain values, so that they can still be read while the thread ends.
thread_local CallTally* thread_tally = nullptr;
thread_local bool thread_tally_folded = false;

// Folds the thread's counts into the book when the thread ends.
struct TallyFolder {
    ~TallyFolder() {
        TallyBook& book = Book();
        {
            std::lock_guard<std::mutex> guard(book.lock);
            for (int i = 0; i < kCallKinds; ++i)
                book.ended[i] += thread_tally->counts[i].load(std::memory_order_relaxed);
            book.live.erase(std::find(book.live.begin(), book.live.end(), thread_tally));
        }
        delete thread_tally;
        thread_tally = nullptr;
        thread_tally_folded = true;
    }
};
thread_local TallyFolder thread_tally_folder;

CallTally* StartThreadTally() {
    if (thread_tally_folded) return nullptr;
    CallTally* tally = new CallTally;
    {
        std::lock_guard<std::mutex> guard(Book().lock);
        Book().live.push_back(tally);
    }
    thread_tally = tally;
    (void)&thread_tally_folder;  // constructs it, so that it runs at the thread's end
    return tally;
}

void Count(Testing::Call call) {
    CallTally* tally = thread_tally != nullptr ? thread_tally : StartThreadTally();
    const int kind = static_cast<int>(call);
    if (tally == nullptr) {
        Book().late[kind].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Only this thread writes its counters; readers only need no tearing.
    std::atomic<long>& count = tally->counts[kind];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

long CountedCalls(Testing::Call call) {
    TallyBook& book = Book();
    std::lock_guard<std::mutex> guard(book.lock);
    long total = book.ended[static_cast<int>(call)] + book.late[static_cast<int>(call)].load();
    for (const CallTally* tally : book.live)
        total += tally->counts[static_cast<int>(call)].load(std::memory_order_relaxed);
    return total;
}
// Raised while any injection is pending, so that unarmed calls pay one relaxed load.
std::atomic<bool> injection_armed{false};
std::mutex injection_lock;
Injection injections[kCallKinds];

int ConsumeInjection(Testing::Call call) {
    std::lock_guard<std::mutex> guard(injection_lock);
    Injection& injection = injections[static_cast<int>(call)];
    if (injection.times <= 0) return 0;
    if (injection.skip > 0) {
        --injection.skip;
        return 0;
    }
    --injection.times;
    return injection.wsa_error;
}

}  // namespace

namespace Detail {

int CountAndInject(Testing::Call call) {
    Count(call);
    if (!injection_armed.load(std::memory_order_relaxed)) return 0;
    return ConsumeInjection(call);
}

bool EnterCall(Testing::Call call) {
    Count(call);
    if (startup_count.load(std::memory_order_acquire) <= 0) {
        Fail(WSANOTINITIALISED);
        return false;
    }
    if (!injection_armed.load(std::memory_order_relaxed)) return true;
    const int injected = ConsumeInjection(call);
    if (injected == 0) return true;
    Fail(injected);
    return false;
}

bool CheckStarted() {
    if (startup_count.load(std::memory_order_acquire) > 0) return true;
    Fail(WSANOTINITIALISED);
    return false;
}

bool IsStarted() { return startup_count.load(std::memory_order_acquire) > 0; }

int AddStartup() { return startup_count.fetch_add(1, std::memory_order_acq_rel) + 1; }

int RemoveStartup() {
    int count = startup_count.load(std::memory_order_acquire);
    while (count > 0 && !startup_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
    return count > 0 ? count - 1 : -1;
}

}  // namespace Detail

long Testing::CallCount(Call call) {
    if (call >= Call::Count_) return 0;
    return CountedCalls(call);
}

void Testing::InjectFailure(Call call, int wsa_error, int skip, int times) {
    if (call >= Call::Count_) return;
    std::lock_guard<std::mutex> guard(injection_lock);
    injections[static_cast<int>(call)] = Injection{wsa_error, skip < 0 ? 0 : skip, times};
    injection_armed.store(true, std::memory_order_relaxed);
}

bool Testing::ClearInjectedFailures() {
    std::lock_guard<std::mutex> guard(injection_lock);
    bool unspent = false;
    for (Injection& injection : injections) {
        unspent = unspent || injection.times > 0;
        injection = Injection{};
    }
    injection_armed.store(false, std::memory_order_relaxed);
    return unspent;
}

}  // namespace WinSock
