// Hardware and system queries over the live Linux backend. A cached numeric query after its first
// answer should cost one atomic load; the text queries read procfs, sysfs and os-release afresh.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>

#include <cstdlib>

#include "hardware/HardwareQueries.h"

namespace {

void BM_CachedPhysicalMemorySize(benchmark::State& state) {
    (void)getPhysicalMemorySize();  // the first answer fills the cache
    for (auto _ : state) benchmark::DoNotOptimize(getPhysicalMemorySize());
}
BENCHMARK(BM_CachedPhysicalMemorySize);

void BM_CachedLogicalProcessors(benchmark::State& state) {
    (void)getNumberOfLogicalProcessors();
    for (auto _ : state) benchmark::DoNotOptimize(getNumberOfLogicalProcessors());
}
BENCHMARK(BM_CachedLogicalProcessors);

// The uncached path of the same fact, for comparison: one read and parse of /proc/meminfo.
void BM_UncachedMemsize(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(getHardwareInfoInteger64WithName("hw.memsize"));
}
BENCHMARK(BM_UncachedMemsize);

void BM_ProcessorTypeName(benchmark::State& state) {
    for (auto _ : state) {
        char* name = getProcessorTypeName();
        benchmark::DoNotOptimize(name);
        std::free(name);
    }
}
BENCHMARK(BM_ProcessorTypeName);

void BM_HardwareInfoStringVendor(benchmark::State& state) {
    for (auto _ : state) {
        char* vendor = getHardwareInfoStringWithName("machdep.cpu.vendor");
        benchmark::DoNotOptimize(vendor);
        std::free(vendor);
    }
}
BENCHMARK(BM_HardwareInfoStringVendor);

void BM_HardwareInfoModel(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KZHardwareInfo::model());
}
BENCHMARK(BM_HardwareInfoModel);

void BM_OsVersionDescription(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KZSystemInfo::osVersionDescription());
}
BENCHMARK(BM_OsVersionDescription);

}  // namespace

BENCHMARK_MAIN();
