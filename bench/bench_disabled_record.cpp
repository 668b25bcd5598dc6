// What the request path pays for its records while their level is off, as a
// server runs by default: an entry trace with two arguments on the Trace
// router, and the enabled test of the Error router that a failed call makes.
// Each frame passes several of these, so a disabled record has to cost a few
// loads and a branch, no call into the logging platform.
#include <benchmark/benchmark.h>

#include "KorLog.h"
#include "NetInitializer.h"
#include "NetLog.h"

namespace {

void BM_DisabledTrace(benchmark::State& state) {
    NetInitializer initializer;
    KorLog::SetLevelEnabled("trace", false);
    unsigned int length = 64;
    const void* self = &length;
    for (auto _ : state) {
        NET_LOG_MESSAGE(Trace, "ZELNetConnection::Read(iSize=%1): this=%2", length, self);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledTrace);

void BM_EnabledTest(benchmark::State& state) {
    NetInitializer initializer;
    for (auto _ : state) benchmark::DoNotOptimize(NetLog::EnabledError());
}
BENCHMARK(BM_EnabledTest);

}  // namespace

BENCHMARK_MAIN();
