// What a wait for the accept token costs when another thread holds it:
// a busy network thread makes a wait of 1 on every pass of its loop, so it
// has to cost about as little as a plain try, not a sleep.
#include <benchmark/benchmark.h>

#include "Semaphore.h"

namespace {

void BM_WaitWithoutUnit(benchmark::State& state) {
    KorSynch::Semaphore sem(0, 1);
    const auto microseconds = static_cast<unsigned int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(sem.WaitForResource(microseconds));
}
BENCHMARK(BM_WaitWithoutUnit)->ArgName("us")->Arg(0)->Arg(1);

void BM_TakeAndRelease(benchmark::State& state) {
    KorSynch::Semaphore sem(1, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sem.WaitForResource(1));
        sem.ReleaseResource();
    }
}
BENCHMARK(BM_TakeAndRelease);

}  // namespace

BENCHMARK_MAIN();
