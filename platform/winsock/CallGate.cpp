#include "CallGate.h"

#include <atomic>
#include <mutex>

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
std::atomic<long> call_counts[kCallKinds];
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
    call_counts[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed);
    if (!injection_armed.load(std::memory_order_relaxed)) return 0;
    return ConsumeInjection(call);
}

bool EnterCall(Testing::Call call) {
    call_counts[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed);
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
    return call_counts[static_cast<int>(call)].load(std::memory_order_relaxed);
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
