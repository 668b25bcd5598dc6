// What a connection's activity stamp costs: DateTime::NowUTC, read three
// times a request, and FromUnixMicroseconds, which it is built with. Both
// should cost the clock read and a store, no conversion through the
// automation date.
#include <benchmark/benchmark.h>

#include "KorDataType.h"

namespace {

void BM_NowUTC(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KorDataType::DateTime::NowUTC());
}
BENCHMARK(BM_NowUTC);

void BM_FromUnixMicroseconds(benchmark::State& state) {
    int64_t us = 1767225600000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KorDataType::DateTime::FromUnixMicroseconds(us));
        ++us;
    }
}
BENCHMARK(BM_FromUnixMicroseconds);

}  // namespace

BENCHMARK_MAIN();
