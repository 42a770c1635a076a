/*
 * Checks how the RAM collector turns the kernel's page counts into byte figures, with a fake
 * kernel standing in for the real one. Each fixture test sets the fake's answer, gives the
 * collector a total size and a page size, then collects and compares. Those two sizes stay in the
 * collector between collections, so one object can be collected from repeatedly with changed
 * settings. The last test reads the sizes the constructor fetches by itself, and so runs in
 * separate processes.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareRAMUsage.h>

#include "platform/Platform.h"
#include "support/FakeKernel.h"
#include "support/FreshProcess.h"

using kz::platform::ScopedOverride;
using kz::platform::VmStatistics64;
using kz::testing::FakeKernel;

namespace {

// The three counts that make up used memory add up to 1750 pages, so with 4096-byte pages the used
// figure is 7168000 bytes.
VmStatistics64 counts() {
    VmStatistics64 vm{};
    vm.internal_page_count = 1000;
    vm.wire_count = 500;
    vm.compressor_page_count = 250;
    vm.external_page_count = 2000;
    vm.free_count = 3000;
    vm.swapouts = 7;
    // Figures the collector must not read.
    vm.active_count = 11111;
    vm.purgeable_count = 222;
    vm.speculative_count = 333;
    return vm;
}

class RAMUsage : public ::testing::Test {
protected:
    // Declared before the override: members are destroyed in reverse order, so the override ends
    // while the fake still exists.
    FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> use{kernel};
};

TEST_F(RAMUsage, PageCountsBecomeBytes) {
    kernel.vmStatistics = counts();
    KZHardwareRAMUsage ram;
    ram.setTotalRAMSize(16ull << 30);
    ram.setTotalRAMPageSize(4096);
    auto data = ram.collectRAMUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->appMemory(), 4096000u);
    EXPECT_EQ(data->wiredMemory(), 2048000u);
    EXPECT_EQ(data->compressedMemory(), 1024000u);
    // App, wired and compressed together: 4096000 + 2048000 + 1024000. Cached files and free pages
    // are not part of it.
    EXPECT_EQ(data->usedMemory(), 7168000u);
    EXPECT_EQ(data->unusedMemory(), (16ull << 30) - 7168000u);
    EXPECT_EQ(data->chachedFiles(), 8192000u);
    EXPECT_EQ(data->swapUsed(), 7u * 4096);
    EXPECT_EQ(data->freeMemory(), 12288000u);
}

TEST_F(RAMUsage, ProductsAreUnsigned64Bit) {
    // 2^32 - 1 pages of 64 KiB overflow 32 bits many times over.
    VmStatistics64 vm{};
    vm.internal_page_count = UINT32_MAX;
    vm.swapouts = 1ull << 40;
    kernel.vmStatistics = vm;
    KZHardwareRAMUsage ram;
    ram.setTotalRAMSize(UINT64_MAX);
    ram.setTotalRAMPageSize(65536);
    auto data = ram.collectRAMUsageData();
    ASSERT_NE(data, nullptr);
    // The widening to 64 bits comes before the multiplication; in 32 bits the expected value
    // itself would wrap.
    EXPECT_EQ(data->appMemory(), std::uint64_t{UINT32_MAX} * 65536);
    EXPECT_EQ(data->swapUsed(), (1ull << 40) * 65536);
}

TEST_F(RAMUsage, SizesSetBeforeACollectionAreTheOnesUsed) {
    kernel.vmStatistics = counts();
    KZHardwareRAMUsage ram;
    ram.setTotalRAMSize(100'000'000);
    ram.setTotalRAMPageSize(16384);
    auto data = ram.collectRAMUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->usedMemory(), 1750u * 16384);
    EXPECT_EQ(data->unusedMemory(), 100'000'000u - 1750u * 16384);
    EXPECT_EQ(data->freeMemory(), 3000u * 16384);

    // A page size of 0: every page figure is 0 and nothing is used.
    ram.setTotalRAMPageSize(0);
    // The same collector is used again: the new page size applies from this collection on, while
    // the total set earlier stays.
    data = ram.collectRAMUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->usedMemory(), 0u);
    EXPECT_EQ(data->chachedFiles(), 0u);
    EXPECT_EQ(data->unusedMemory(), 100'000'000u);
}

TEST_F(RAMUsage, UsedAboveTheTotalLeavesNothingUnusedRatherThanWrapping) {
    kernel.vmStatistics = counts();
    KZHardwareRAMUsage ram;
    ram.setTotalRAMPageSize(4096);
    // One byte less than the 1750 used pages take, so a plain unsigned subtraction would give 2^64
    // - 1.
    ram.setTotalRAMSize(7168000 - 1);
    auto data = ram.collectRAMUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->unusedMemory(), 0u);
    ram.setTotalRAMSize(7168000);
    EXPECT_EQ(ram.collectRAMUsageData()->unusedMemory(), 0u);
}

TEST_F(RAMUsage, AFailedQueryIsAbsentNotZeros) {
    KZHardwareRAMUsage ram;
    EXPECT_EQ(ram.collectRAMUsageData(), nullptr);
    // The fake was given no statistics, so the query fails. The count of one shows that it is not
    // retried and that constructing the collector does not issue it.
    EXPECT_EQ(kernel.calls("host_statistics64"), 1);
}

TEST(RAMUsageInit, TakesTheSizesFromTheHardwareQueries) {
    // The hardware queries cache their first answer process-wide: ask in a fresh process.
    KZ_IN_FRESH_PROCESS({
        FakeKernel kernel;
        ScopedOverride<kz::platform::Kernel> use(kernel);
        kernel.setInt64("hw.memsize", 8ull << 30);
        kernel.setInt64("hw.pagesize", 16384);
        KZHardwareRAMUsage ram;
        KZ_CHECK(ram.totalRAMSize() == 8ull << 30);
        KZ_CHECK(ram.totalRAMPageSize() == 16384);
    });
    // With both sizes 0 the collection still succeeds: the 1750 used pages times 0 give 0 bytes,
    // and 0 - 0 leaves nothing unused.
    KZ_IN_FRESH_PROCESS({
        FakeKernel kernel;  // both names unknown: the collector takes the 0s unchanged
        ScopedOverride<kz::platform::Kernel> use(kernel);
        kernel.vmStatistics = counts();
        KZHardwareRAMUsage ram;
        KZ_CHECK(ram.totalRAMSize() == 0);
        KZ_CHECK(ram.totalRAMPageSize() == 0);
        auto data = ram.collectRAMUsageData();
        KZ_CHECK(data != nullptr && data->usedMemory() == 0 && data->unusedMemory() == 0);
    });
}

}  // namespace
