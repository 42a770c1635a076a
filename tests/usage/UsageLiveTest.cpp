#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::uint64_t memTotalKiB() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) return 0;
    char line[256];
    unsigned long long kB = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemTotal: %llu kB", &kB) == 1) break;
    std::fclose(f);
    return kB;
}

TEST(UsageLive, TwoSamplesGiveLoadsThatAddUpTo100) {
    KZHardwareCPUUsage sampler;
    auto sinceBoot = sampler.collectCPUUsageData();
    ASSERT_NE(sinceBoot, nullptr);
    EXPECT_GT(sinceBoot->totalMachineTime(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    ASSERT_GT(data->totalMachineTime(), 0) << "0.2 s on a machine with a tick clock always has ticks";
    EXPECT_GE(data->idleTime(), 0);
    EXPECT_LE(data->idleTime(), data->totalMachineTime());
    for (double load : {data->systemLoad(), data->userLoad(), data->totalLoad(), data->idleLoad()}) {
        EXPECT_GE(load, 0.0);
        EXPECT_LE(load, 100.0);
    }
    EXPECT_NEAR(data->totalLoad() + data->idleLoad(), 100.0, 1e-9);
    EXPECT_LE(data->systemLoad() + data->userLoad(), data->totalLoad() + 1e-9);
    // The slot count follows the possible CPUs, never fewer than those online.
    EXPECT_GE(sampler.previousCPUInfoCount() / 4, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(UsageLive, MemoryFiguresFitThePhysicalMemory) {
    KZHardwareRAMUsage ram;
    ram.setTotalRAMPageSize(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    ram.setTotalRAMSize(memTotalKiB() * 1024);
    auto first = ram.collectRAMUsageData();
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->usedMemory(), 0u);
    EXPECT_GT(first->freeMemory(), 0u);
    EXPECT_LE(first->usedMemory(), ram.totalRAMSize());
    EXPECT_EQ(first->usedMemory() + first->unusedMemory(), ram.totalRAMSize());
    EXPECT_LE(first->freeMemory() + first->chachedFiles(), first->unusedMemory());
    auto second = ram.collectRAMUsageData();
    ASSERT_NE(second, nullptr);
    EXPECT_GE(second->swapUsed(), first->swapUsed());  // a running count
}

TEST(UsageLive, TotalRAMSizeIsMemTotal) {
    if (getPhysicalMemorySize() == 0)
        GTEST_SKIP() << "hw.memsize is answered by the hardware backend, not present on this branch";
    KZHardwareRAMUsage ram;
    EXPECT_EQ(ram.totalRAMSize(), memTotalKiB() * 1024);
}

}  // namespace
