/*
 * Runs the CPU and RAM collectors against the real kernel and compares them with /proc, /sys and
 * sysconf, read here independently. Real figures change from run to run, so the tests mostly check
 * relations that must hold, such as bounds and sums, instead of fixed values. The CPU sampler
 * keeps state between calls, so the order of its samples matters.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>

#include "platform/Kernel.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

namespace {

// Returns 0 when the file or its MemTotal line can't be read. The memory test then fails, since
// used memory above 0 can't fit a total of 0.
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

// The CPUs in /sys/devices/system/cpu/possible ("0-3,8-11"); absent when it can't be read.
std::optional<std::uint32_t> possibleCpus() {
    std::FILE* f = std::fopen("/sys/devices/system/cpu/possible", "r");
    if (f == nullptr) return std::nullopt;
    std::uint32_t count = 0;
    unsigned first = 0, last = 0;
    char separator = 0;
    int fields = 0;
    // Each round takes one number or range. For "0-3,8-11" the first round reads 0 and '-', then 3
    // and ',', adding 4; the second adds 11 - 8 + 1 = 4, and the line feed after it ends the loop.
    while ((fields = std::fscanf(f, "%u%c", &first, &separator)) >= 1) {
        last = first;
        if (fields == 2 && separator == '-' && std::fscanf(f, "%u%c", &last, &separator) < 1) break;
        count += last - first + 1;
        if (fields == 1 || separator != ',') break;
    }
    std::fclose(f);
    return count == 0 ? std::nullopt : std::optional(count);
}

TEST(UsageLive, TwoSamplesGiveLoadsThatAddUpTo100) {
    KZHardwareCPUUsage sampler;
    auto sinceBoot = sampler.collectCPUUsageData();
    ASSERT_NE(sinceBoot, nullptr);
    EXPECT_GT(sinceBoot->totalMachineTime(), 0);
    // Sampled until a tick has passed (an interval without one has no loads, only NaN).
    std::shared_ptr<KZHardwareCPUUsageData> data;
    // At least one round runs, so data is set afterwards. With 10 ms per round the wait is at
    // least 5 seconds before the test gives up.
    for (int tries = 0; tries < 500 && !(data && data->totalMachineTime() > 0); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        data = sampler.collectCPUUsageData();
        ASSERT_NE(data, nullptr);
    }
    ASSERT_GT(data->totalMachineTime(), 0) << "no tick counted in 500 samples";
    EXPECT_GE(data->idleTime(), 0);
    EXPECT_LE(data->idleTime(), data->totalMachineTime());
    for (double load : {data->systemLoad(), data->userLoad(), data->totalLoad(), data->idleLoad()}) {
        EXPECT_GE(load, 0.0);
        EXPECT_LE(load, 100.0);
    }
    EXPECT_NEAR(data->totalLoad() + data->idleLoad(), 100.0, 1e-9);
    // An inequality, as the total may hold busy time that is neither system nor user; the small
    // margin absorbs rounding.
    EXPECT_LE(data->systemLoad() + data->userLoad(), data->totalLoad() + 1e-9);
    // One slot of every tick state per possible CPU, so never fewer than those online.
    const std::uint32_t held = sampler.previousCPUInfoCount();
    EXPECT_EQ(held % kz::platform::CPU_STATE_MAX, 0u);
    EXPECT_GE(held / kz::platform::CPU_STATE_MAX, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    if (const auto possible = possibleCpus()) {
        EXPECT_EQ(held / kz::platform::CPU_STATE_MAX, *possible);
    }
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
    // Holds only while used memory does not exceed the total, which the check before it
    // establishes; beyond that, unused memory stops at 0.
    EXPECT_EQ(first->usedMemory() + first->unusedMemory(), ram.totalRAMSize());
    EXPECT_LE(first->freeMemory() + first->chachedFiles(), first->unusedMemory());
    auto second = ram.collectRAMUsageData();
    ASSERT_NE(second, nullptr);
    EXPECT_GE(second->swapUsed(), first->swapUsed());  // a running count
}

TEST(UsageLive, TotalRAMSizeIsMemTotal) {
    // A size of 0 means the query has no answer, so there is nothing to compare with MemTotal.
    if (getPhysicalMemorySize() == 0)
        GTEST_SKIP() << "hw.memsize is answered by the hardware backend, not present on this branch";
    KZHardwareRAMUsage ram;
    EXPECT_EQ(ram.totalRAMSize(), memTotalKiB() * 1024);
}

}  // namespace
