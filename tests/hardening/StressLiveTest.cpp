// Every exported operation, from many threads at once, on the live backend: the library promises
// that all of them may run concurrently (a CPU sampler per thread), including the first, racing
// calls of the cached hardware queries. Run under ThreadSanitizer too (the tsan preset).

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZSystemMonitoring.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/FreshProcess.h"

namespace {

constexpr int kThreads = 32;
constexpr int kIterations = 1000;
// Listing every process, asking whether one runs and running the disk profiler each cost
// milliseconds; they run on every tenth iteration so the whole test stays within a minute
// under ThreadSanitizer on a small machine.
constexpr int kHeavyEvery = 10;

struct Failures {
    std::atomic<int> count{0};
    void note(int thread, int iteration, const char* what) {
        if (count.fetch_add(1, std::memory_order_relaxed) < 20)
            std::fprintf(stderr, "thread %d iteration %d: %s\n", thread, iteration, what);
    }
};

bool loadsAreSane(const KZHardwareCPUUsageData& d) {
    if (d.totalMachineTime() < 0 || d.idleTime() < 0 || d.idleTime() > d.totalMachineTime()) return false;
    if (d.totalMachineTime() == 0)  // no tick passed: every load is NaN
        return std::isnan(d.totalLoad()) && std::isnan(d.idleLoad());
    for (double load : {d.systemLoad(), d.userLoad(), d.totalLoad(), d.idleLoad()})
        if (!(load >= 0.0 && load <= 100.0 + 1e-9)) return false;
    return std::fabs(d.totalLoad() + d.idleLoad() - 100.0) < 1e-9;
}

// A rate is a measured non-negative number, or NaN for a fresh start.
bool rateIsSane(double rate) { return std::isnan(rate) || (rate >= 0.0 && std::isfinite(rate)); }

bool processorIsSane(const KZHardwareProcessorUsageData& d) {
    if (!d.online()) return std::isnan(d.totalLoad()) && std::isnan(d.idleLoad());
    if (d.totalTime() == 0) return std::isnan(d.totalLoad());
    for (double load : {d.systemLoad(), d.userLoad(), d.totalLoad(), d.idleLoad()})
        if (!(load >= 0.0 && load <= 100.0 + 1e-9)) return false;
    return d.idleTime() >= 0 && d.idleTime() <= d.totalTime();
}

void hammer(int thread, Failures& failures, std::atomic<int>& ready, const std::string& ownName) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long page = ::sysconf(_SC_PAGESIZE);
    KZHardwareCPUUsage sampler;
    KZHardwareRAMUsage ram;
    KZHardwareProcessorUsage processors;
    KZDiskIOUsage disks;
    KZNetworkIOUsage interfaces;

    // Start together, so the first calls of the cached queries race.
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();

    for (int i = 0; i < kIterations; ++i) {
        auto check = [&](bool ok, const char* what) {
            if (!ok) failures.note(thread, i, what);
        };
        check(getNumberOfLogicalProcessors() == cpus, "logical processors");
        check(getNumberOfPhysicalProcessors() > 0, "physical processors");
        check(getPhysicalMemorySize() > 0, "memory size");
        check(getPhysicalMemoryPageSize() == static_cast<std::uint64_t>(page), "page size");
        (void)getMaximumFrequencyOfProcessors();
        check(isProcessor64bit() == 1, "64-bit");
        std::free(getHardwareModel());
        char* brand = getProcessorTypeName();
        check(brand != nullptr, "processor name");
        std::free(brand);

        check(KZHardwareInfo::bootDate().has_value(), "boot date");
        check(KZHardwareInfo::kernelVersion().has_value(), "kernel version");
        check(KZHardwareInfo::processorManufacturerName().has_value(), "processor vendor");
        (void)KZHardwareInfo::model();
        (void)KZHardwareInfo::osRevision();
        check(KZHardwareInfo::l2CacheSize() == KZHardwareInfo::l2CacheSize(), "l2 cache");
        (void)KZHardwareInfo::l3CacheSize();

        check(!KZSystemInfo::username().empty(), "user name");
        (void)KZSystemInfo::computerName();
        const std::string os = KZSystemInfo::osVersionDescription();
        check(!os.empty() && os.back() == ')', "version description");
        check(KZSystemInfo::osManufacturer() == "Apple", "manufacturer");
        (void)KZSystemInfo::osProductName();
        check(KZSystemInfo::uptime().int64Value() > 0, "uptime");
        (void)KZSystemInfo::secondsFromUTC();

        auto load = sampler.collectCPUUsageData();
        check(load && loadsAreSane(*load), "cpu loads");
        auto memory = ram.collectRAMUsageData();
        check(memory && memory->usedMemory() <= ram.totalRAMSize() && memory->freeMemory() <= ram.totalRAMSize(),
              "memory figures");

        const auto perProcessor = processors.collectProcessorUsageData();
        check(!perProcessor.empty(), "per-processor sample");
        for (const auto& p : perProcessor) check(p && processorIsSane(*p), "per-processor loads");
        check(!KZDiskIOCounters::collectDiskIOCounters().empty() || KZDiskIOCounters::collectDiskIOCounters(true).empty(),
              "disk counters");
        for (const auto& d : disks.collectDiskIOUsageData())
            check(d && rateIsSane(d->readsPerSecond()) && rateIsSane(d->bytesWrittenPerSecond()) &&
                      (std::isnan(d->busyPercent()) || (d->busyPercent() >= 0 && d->busyPercent() <= 100)),
                  "disk rates");

        for (const auto& volume : KZHardwareVolumeUsage::collectVolumesUsageData())
            check(volume && KZHardwareVolumeUsage::isValidVolumeUsageData(volume), "volume record");

        if (i % kHeavyEvery == 0) {
            for (const auto& disk : KZHardwareVolumeStatus::collectVolumesStatusData())
                check(disk && !disk->name().empty() && disk->smartStatus() <= 2, "disk record");
            auto processes = KZHardwareProcessUsage::collectProcessesUsageData();
            check(processes && processes->numberOfProcesses() > 0 && processes->inactiveProcesses(),
                  "process usage");
            check(KZProcessInfo::processIsRunning(ownName), "own process running");

            check(!KZNetworkIOCounters::collectNetworkIOCounters().empty(), "interface counters");
            for (const auto& n : interfaces.collectNetworkIOUsageData())
                check(n && rateIsSane(n->bytesReceivedPerSecond()) && rateIsSane(n->packetsSentPerSecond()),
                      "interface rates");
            const auto limits = KZContainerLimits::collectContainerLimitsData();
            check(!limits || (limits->effectiveCPUCount() > 0 && limits->effectiveCPUCount() <= static_cast<double>(getNumberOfLogicalProcessors())),
                  "container limits");

            const auto all = KZNetworkInfo::networkInterfaces();
            for (const auto& interface : all)
                check(interface && interface->name() && interface->configuration(), "network interface");
            for (const auto& interface : KZNetworkInfo::activeNetworkInterfaces())
                check(interface && interface->linkActive(), "active network interface");
            for (const auto& interface : KZNetworkInfo::activeBuiltinNetworkInterfaces())
                check(interface && interface->linkActive() && interface->builtin(), "built-in network interface");
        }
    }
}

TEST(StressLive, EveryOperationFromManyThreadsAtOnce) {
    KZ_IN_FRESH_PROCESS({
        char path[4096];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        std::string ownName = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
        ownName = ownName.substr(ownName.rfind('/') + 1);

        Failures failures;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(hammer, t, std::ref(failures), std::ref(ready), std::cref(ownName));
        for (auto& thread : threads) thread.join();
        KZ_CHECK(failures.count.load() == 0);
    });
}

}  // namespace
