// What the lock-order check costs: entering and leaving a connection's
// write lock alone, and nested under a reactor's connection lock as the
// dispatch loop does, with the check off and on. The check runs in every
// test and by default in production, so it has to stay cheap. A bare
// std::mutex is the floor: what a re-entrant, checked lock adds to it is
// paid about ten times a request on the server's path.
#include <benchmark/benchmark.h>

#include <mutex>

#include "CriticalSection.h"
#include "LockOrderCheck.h"

namespace {

void SetMode(const benchmark::State& state) {
    KorSynch::SetLockCheckMode(state.range(0) != 0 ? KorSynch::LockCheckMode::Report
                                                   : KorSynch::LockCheckMode::Off);
}

void BM_EnterLeave(benchmark::State& state) {
    SetMode(state);
    KorSynch::CriticalSectionPtr lock =
        KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_CONNECTION_WRITE);
    for (auto _ : state) {
        KorSynch::CriticalSection::SmartLock guard(*lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EnterLeave)->ArgName("check")->Arg(0)->Arg(1);

void BM_NestedEnterLeave(benchmark::State& state) {
    SetMode(state);
    KorSynch::CriticalSectionPtr outer =
        KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_REACTOR_CONNECTIONS);
    KorSynch::CriticalSectionPtr inner =
        KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_CONNECTION_WRITE);
    for (auto _ : state) {
        KorSynch::CriticalSection::SmartLock outer_guard(*outer);
        KorSynch::CriticalSection::SmartLock inner_guard(*inner);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NestedEnterLeave)->ArgName("check")->Arg(0)->Arg(1);

void BM_BareMutex(benchmark::State& state) {
    std::mutex lock;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareMutex);

}  // namespace

BENCHMARK_MAIN();
