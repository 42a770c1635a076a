/*
 * Checks the per-disk counters and the rates formed from two successive samples, with a fake
 * kernel supplying both the block device snapshots and the clock. A sampler holds its previous
 * sample, so the order of collect calls matters: the first has nothing to compare with and reports
 * NaN rates, and later ones divide the counter changes by the time between. Devices that cannot be
 * compared with their earlier selves also report NaN, while a failed query gives an empty list.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZDiskIOUsage.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/FakeKernel.h"

using kz::platform::BlockDeviceCounters;
using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;

namespace {

// Builds one device's counters from a few numbers. The minor number lets a test give the same name
// a different identity.
BlockDeviceCounters device(const std::string& name, std::uint64_t reads, std::uint64_t writes, std::uint64_t busy,
                           bool partition = false, std::uint32_t minor = 0) {
    BlockDeviceCounters d;
    d.name = name;
    d.major = 8;
    d.minor = minor;
    d.partition = partition;
    d.reads = reads;
    d.writes = writes;
    // Reads and writes use different sizes so that swapped fields would show: 10 reads give 40960
    // bytes and 20 writes give 10240.
    d.bytesRead = reads * 4096;
    d.bytesWritten = writes * 512;
    d.busyMilliseconds = busy;
    return d;
}

// The fake clock counts nanoseconds: readings of 10 and 12 times this value make an interval of
// 2.0 seconds.
constexpr std::uint64_t kSecond = 1000000000;

class DiskIO : public ::testing::Test {
protected:
    FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> use{kernel};
};

TEST_F(DiskIO, CountersListWholeDisksUnlessPartitionsAreAsked) {
    // This one snapshot serves both calls below, so only the argument decides whether sda1 is
    // listed.
    kernel.blockDevices = {{device("sda", 10, 20, 30), device("sda1", 1, 2, 3, true, 1), device("nvme0n1", 5, 6, 7)}};
    auto disks = KZDiskIOCounters::collectDiskIOCounters();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0]->name(), "sda");
    EXPECT_EQ(disks[0]->bytesRead(), 40960u);
    EXPECT_EQ(disks[0]->bytesWritten(), 10240u);
    EXPECT_EQ(disks[0]->busyTime(), 30u);
    EXPECT_EQ(disks[1]->name(), "nvme0n1");
    auto all = KZDiskIOCounters::collectDiskIOCounters(true);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[1]->partition());

    kernel.blockDevicesError = ENOSYS;
    EXPECT_TRUE(KZDiskIOCounters::collectDiskIOCounters().empty());
}

TEST_F(DiskIO, RatesAndBusyShareOverTheInterval) {
    kernel.clockTimes = {10 * kSecond, 12 * kSecond};
    // Over 2 seconds, reads grow by 200 (100 per second), writes by 10 (5 per second) and busy
    // time by 1500 ms, which is 75% of 2000 ms.
    kernel.blockDevices = {{device("sda", 100, 100, 1000)}, {device("sda", 300, 110, 2500)}};
    KZDiskIOUsage sampler;
    auto first = sampler.collectDiskIOUsageData();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(std::isnan(first[0]->readsPerSecond()));  // nothing to measure from yet
    EXPECT_EQ(first[0]->interval(), 0.0);
    auto second = sampler.collectDiskIOUsageData();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_DOUBLE_EQ(second[0]->interval(), 2.0);
    EXPECT_DOUBLE_EQ(second[0]->readsPerSecond(), 100.0);
    EXPECT_DOUBLE_EQ(second[0]->writesPerSecond(), 5.0);
    EXPECT_DOUBLE_EQ(second[0]->bytesReadPerSecond(), 100.0 * 4096);
    EXPECT_DOUBLE_EQ(second[0]->bytesWrittenPerSecond(), 5.0 * 512);
    EXPECT_DOUBLE_EQ(second[0]->busyPercent(), 75.0);
}

TEST_F(DiskIO, DevicesThatAppearVanishOrRestartStartAfresh) {
    struct Case {
        const char* what;
        BlockDeviceCounters before, after;
    };
    // Three signs that a device's counters started over: another minor number under the same name,
    // a count that fell, and a busy time that fell. One sign discards the whole comparison: in the
    // second row busy time still grows from 10 to 20, yet busyPercent must be NaN too.
    const Case cases[] = {
        {"re-created with other numbers", device("sdb", 10, 10, 10, false, 16), device("sdb", 50, 50, 50, false, 32)},
        {"reads went backwards", device("sdb", 1000, 10, 10), device("sdb", 5, 20, 20)},
        {"busy time wrapped", device("sdb", 10, 10, 0xFFFFFF00u), device("sdb", 20, 20, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel.clockTimes = {kSecond, 2 * kSecond, 3 * kSecond};
        // Snapshots one second apart. The last one puts sdc before sdb, so matching devices by
        // position in the list would compare the wrong pairs.
        kernel.blockDevices = {{device("sda", 1, 1, 1), c.before},
                               {device("sda", 2, 2, 2), c.after, device("sdc", 9, 9, 9)},
                               {device("sdc", 19, 9, 9), device("sdb", c.after.reads + 10, c.after.writes, c.after.busyMilliseconds, false, c.after.minor)}};
        KZDiskIOUsage sampler;
        sampler.collectDiskIOUsageData();
        auto second = sampler.collectDiskIOUsageData();
        ASSERT_EQ(second.size(), 3u);
        EXPECT_DOUBLE_EQ(second[0]->readsPerSecond(), 1.0);
        EXPECT_TRUE(std::isnan(second[1]->readsPerSecond()));
        EXPECT_TRUE(std::isnan(second[1]->busyPercent()));
        EXPECT_TRUE(std::isnan(second[2]->readsPerSecond()));  // appeared
        // sda vanished; the restarted device now measures from its fresh start.
        auto third = sampler.collectDiskIOUsageData();
        ASSERT_EQ(third.size(), 2u);
        // sdc went from 9 to 19 reads in one second. The restarted sdb also gains exactly 10 over
        // its second sample, which shows that sample became its new baseline.
        EXPECT_DOUBLE_EQ(third[0]->readsPerSecond(), 10.0);
        EXPECT_EQ(third[1]->name(), "sdb");
        EXPECT_DOUBLE_EQ(third[1]->readsPerSecond(), 10.0);
    }
}

TEST_F(DiskIO, BusyShareNeverPassesAHundredAndFailuresKeepTheHeldSample) {
    // The repeated 2 makes the third sample fall at the same instant as the second, so its
    // interval is zero.
    kernel.clockTimes = {kSecond, 2 * kSecond, 2 * kSecond, 3 * kSecond};
    // 1010 ms busy in a 1000 ms interval would be 101%, which must be cut to 100.
    kernel.blockDevices = {{device("sda", 0, 0, 0)}, {device("sda", 0, 0, 1010)}};
    KZDiskIOUsage sampler;
    sampler.collectDiskIOUsageData();
    auto busy = sampler.collectDiskIOUsageData();
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_DOUBLE_EQ(busy[0]->busyPercent(), 100.0);  // a jiffy past the interval
    // No time passed: no rate can be formed (no division by zero).
    auto instant = sampler.collectDiskIOUsageData();
    ASSERT_EQ(instant.size(), 1u);
    EXPECT_TRUE(std::isnan(instant[0]->writesPerSecond()));

    kernel.blockDevicesError = EIO;
    EXPECT_TRUE(sampler.collectDiskIOUsageData().empty());
    // The device error is cleared first so that the clock is the only thing failing in the last
    // check. A clock reading of 0 stands for failure, and the sample is dropped although the
    // counters are readable.
    kernel.blockDevicesError = 0;
    kernel.clockTimes = {0};  // the clock failed
    EXPECT_TRUE(sampler.collectDiskIOUsageData().empty());
}

}  // namespace
