// The cost of one dashboard snapshot (GET /api/v1/snapshot's document, built and written as
// text) beside exactly the library calls it makes, run back to back and paired in one iteration.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "Format.h"
#include "processes/KZProcessLister.h"
#include "serve/Snapshot.h"

namespace {

// The samplers the snapshot's rates keep, kept here the same way.
struct Samplers {
    KZHardwareCPUUsage cpu;
    KZHardwareProcessorUsage processors;
    KZDiskIOUsage disks;
    KZNetworkIOUsage interfaces;
};

// Exactly the library calls one snapshot makes (without SMART, which is a copy of the cache),
// their answers thrown away: the rates, then the report's sections but CPU and Disks, then the
// process listing for the running processes.
void libraryCalls(Samplers& s) {
    benchmark::DoNotOptimize(s.cpu.collectCPUUsageData());
    benchmark::DoNotOptimize(s.processors.collectProcessorUsageData());
    benchmark::DoNotOptimize(s.disks.collectDiskIOUsageData());
    benchmark::DoNotOptimize(s.interfaces.collectNetworkIOUsageData());
    // Hardware
    std::free(getHardwareModel());
    std::free(getProcessorTypeName());
    benchmark::DoNotOptimize(getNumberOfPhysicalProcessors());
    benchmark::DoNotOptimize(getNumberOfLogicalProcessors());
    benchmark::DoNotOptimize(getMaximumFrequencyOfProcessors());
    benchmark::DoNotOptimize(getPhysicalMemorySize());
    benchmark::DoNotOptimize(getPhysicalMemoryPageSize());
    benchmark::DoNotOptimize(isProcessor64bit());
    benchmark::DoNotOptimize(KZHardwareInfo::model());
    benchmark::DoNotOptimize(KZHardwareInfo::bootDate());
    benchmark::DoNotOptimize(KZHardwareInfo::osRevision());
    benchmark::DoNotOptimize(KZHardwareInfo::kernelVersion());
    benchmark::DoNotOptimize(KZHardwareInfo::processorTypeName());
    benchmark::DoNotOptimize(KZHardwareInfo::processorManufacturerName());
    benchmark::DoNotOptimize(KZHardwareInfo::l2CacheSize());
    benchmark::DoNotOptimize(KZHardwareInfo::l3CacheSize());
    // System
    benchmark::DoNotOptimize(KZSystemInfo::username());
    benchmark::DoNotOptimize(KZSystemInfo::computerName());
    benchmark::DoNotOptimize(KZSystemInfo::osVersionDescription());
    benchmark::DoNotOptimize(KZSystemInfo::osManufacturer());
    benchmark::DoNotOptimize(KZSystemInfo::osProductName());
    benchmark::DoNotOptimize(KZSystemInfo::uptime());
    benchmark::DoNotOptimize(KZSystemInfo::secondsFromUTC());
    // Memory
    const KZHardwareRAMUsage ram;
    benchmark::DoNotOptimize(ram.totalRAMSize());
    benchmark::DoNotOptimize(ram.totalRAMPageSize());
    benchmark::DoNotOptimize(ram.collectRAMUsageData());
    // Volumes, processes, network
    benchmark::DoNotOptimize(KZHardwareVolumeUsage::collectVolumesUsageData());
    benchmark::DoNotOptimize(KZHardwareProcessUsage::collectProcessesUsageData());
    benchmark::DoNotOptimize(KZNetworkInfo::networkInterfaces());
    benchmark::DoNotOptimize(KZProcessLister::allProcesses());
}

// Rates sampled on every call, so each snapshot makes every call above.
kzsysmon::serve::SnapshotRates& everyTime() {
    static kzsysmon::serve::SnapshotRates rates(std::chrono::milliseconds(0));
    return rates;
}

std::string snapshot() { return kzsysmon::jsonText(kzsysmon::serve::snapshotDocument(everyTime(), nullptr)); }

void BM_LibraryCalls(benchmark::State& state) {
    Samplers samplers;
    libraryCalls(samplers);  // the first use of the thread's buffers, untimed
    for (auto _ : state) libraryCalls(samplers);
}
BENCHMARK(BM_LibraryCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Snapshot(benchmark::State& state) {
    benchmark::DoNotOptimize(snapshot());
    std::size_t bytes = 0;
    for (auto _ : state) bytes = snapshot().size();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both halves in each iteration, each timed on its own: the same moment of this shared host for
// both. The counters are the medians over the iterations and the snapshot's excess.
void BM_PairedSnapshot(benchmark::State& state) {
    Samplers samplers;
    libraryCalls(samplers);
    benchmark::DoNotOptimize(snapshot());
    std::vector<double> library, built;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        libraryCalls(samplers);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(snapshot());
        const auto t2 = std::chrono::steady_clock::now();
        library.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        built.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    if (library.empty()) return;
    const double l = median(library), s = median(built);
    state.counters["library_us"] = l;
    state.counters["snapshot_us"] = s;
    state.counters["added_pct"] = 100.0 * (s - l) / l;
}
BENCHMARK(BM_PairedSnapshot)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
