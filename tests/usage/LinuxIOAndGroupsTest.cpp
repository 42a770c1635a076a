#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/kernel/LinuxKernel.h"

namespace fs = std::filesystem;
using namespace kz::platform;
using kz::platform::linux_backend::LinuxKernel;

namespace {

std::string fixture(const std::string& name) { return std::string(KZ_FIXTURES_DIR) + "/linux/" + name; }

struct Basic {
    natural_t cpus = 0;
    std::vector<ProcessorBasicInfo> records;
};

std::optional<Basic> basicInfo(LinuxKernel& k) {
    Basic out;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t count = 0;
    if (k.host_processor_info(k.mach_host_self(), PROCESSOR_BASIC_INFO, &out.cpus, &info, &count) != KERN_SUCCESS)
        return std::nullopt;
    EXPECT_EQ(count, out.cpus * PROCESSOR_BASIC_INFO_COUNT);
    auto* records = reinterpret_cast<ProcessorBasicInfo*>(info);
    out.records.assign(records, records + out.cpus);
    EXPECT_EQ(k.vm_deallocate(k.mach_task_self(), reinterpret_cast<vm_address_t>(info), vm_size_t{count} * 4), KERN_SUCCESS);
    return out;
}

TEST(LinuxProcessorBasicInfo, OnlineStateBesideTheLoadSlots) {
    LinuxKernel k(fixture("usage-offline-cpus"));  // possible 0-3, online 0-1,3
    auto basic = basicInfo(k);
    ASSERT_TRUE(basic);
    ASSERT_EQ(basic->cpus, 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(basic->records[i].slot_num, i);
        EXPECT_EQ(basic->records[i].running, i == 2 ? 0 : 1) << i;
    }
    // Without an online list the state is unknown: a failed call, not every CPU offline.
    LinuxKernel none(fixture("usage-old-kernel"));
    EXPECT_FALSE(basicInfo(none));
}

TEST(LinuxProcessorBasicInfo, APossibleListWithGapsNamesEachSlotByItsCpu) {
    const fs::path root = fs::path(KZ_TEST_BINARY_DIR) / "basic-info-gaps";
    fs::remove_all(root);
    fs::create_directories(root / "sys/devices/system/cpu");
    std::ofstream(root / "sys/devices/system/cpu/possible") << "0,2,5-6\n";
    std::ofstream(root / "sys/devices/system/cpu/online") << "0,5-6\n";
    LinuxKernel k(root.string());
    auto basic = basicInfo(k);
    ASSERT_TRUE(basic);
    ASSERT_EQ(basic->cpus, 4u);
    const int ids[] = {0, 2, 5, 6}, running[] = {1, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(basic->records[i].slot_num, ids[i]);
        EXPECT_EQ(basic->records[i].running, running[i]);
        EXPECT_EQ(basic->records[i].is_master, i == 0 ? 1 : 0);
    }
    // An online CPU outside the possible list has no slot; the lowest online one is the master.
    std::ofstream(root / "sys/devices/system/cpu/online") << "5-6,3\n";
    basic = basicInfo(k);
    ASSERT_TRUE(basic);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(basic->records[i].running, i >= 2 ? 1 : 0) << i;
        EXPECT_EQ(basic->records[i].is_master, 0) << i;  // cpu3 has no slot
    }
    // A malformed or empty online list is no answer.
    for (const char* online : {"0,5-6,\n", "6-5\n", "\n", "0-x\n"}) {
        std::ofstream(root / "sys/devices/system/cpu/online") << online;
        EXPECT_FALSE(basicInfo(k)) << online;
    }
    fs::remove_all(root);
}

TEST(LinuxBlockDevices, CountersInBytesWithPartitionsMarkedAndBadLinesSkipped) {
    // The whole disks come from one listing of /sys/block; a tree without it (a recording of an
    // older version) is asked per device for a "partition" file. Both tell the same.
    const fs::path withoutList = fs::path(KZ_TEST_BINARY_DIR) / "disks-without-sys-block";
    fs::remove_all(withoutList);
    fs::copy(fixture("disks"), withoutList, fs::copy_options::recursive);
    fs::remove_all(withoutList / "sys/block");
    for (const std::string root : {fixture("disks"), withoutList.string()}) {
        SCOPED_TRACE(root);
        LinuxKernel k(root);
        std::vector<BlockDeviceCounters> devices;
        ASSERT_EQ(k.block_device_counters(&devices), 0);
        std::vector<std::string> names;
        for (const auto& d : devices) names.push_back(d.name + (d.partition ? "*" : ""));
        // nvme0n1p1's line is garbage; cciss's '/' is '!' in sysfs.
        EXPECT_EQ(names, (std::vector<std::string>{"loop0", "sda", "sda1*", "nvme0n1", "cciss/c0d0", "cciss/c0d0p1*"}));
        const auto& sda = devices[1];
        EXPECT_EQ(sda.major, 8u);
        EXPECT_EQ(sda.reads, 2000u);
        EXPECT_EQ(sda.bytesRead, 409600u * 512);
        EXPECT_EQ(sda.writes, 1000u);
        EXPECT_EQ(sda.bytesWritten, 8192u * 512);
        EXPECT_EQ(sda.busyMilliseconds, 1500u);
        EXPECT_EQ(devices[3].busyMilliseconds, 3u);  // a kernel before 4.18: eleven counters
    }
    fs::remove_all(withoutList);

    LinuxKernel missing(fixture("usage-old-kernel"));
    std::vector<BlockDeviceCounters> devices;
    EXPECT_EQ(missing.block_device_counters(&devices), -1);
}

TEST(LinuxControlGroup, HybridLayoutTakesEachControllerFromItsHierarchy) {
    LinuxKernel k(fixture("cgroup-v1"));
    ControlGroupFacts f;
    ASSERT_EQ(k.control_group_facts(&f), 0);
    EXPECT_EQ(f.version, 1);
    EXPECT_EQ(f.path, "/box/inner");
    // The parent's 512 MiB binds tighter than the group's own 1 GiB; the root's is "unlimited".
    EXPECT_TRUE(f.memoryLimitBytes.stated);
    EXPECT_FALSE(f.memoryLimitBytes.unlimited);
    EXPECT_EQ(f.memoryLimitBytes.value, 536870912u);
    EXPECT_EQ(f.memoryCurrentBytes, 104857600u);
    EXPECT_FALSE(f.cpuQuotaMicroseconds.unlimited);
    EXPECT_EQ(f.cpuQuotaMicroseconds.value, 150000u);
    EXPECT_EQ(f.cpuPeriodMicroseconds, 100000u);
    EXPECT_EQ(f.cpuPeriods, 40u);
    EXPECT_EQ(f.cpuThrottledPeriods, 7u);
    EXPECT_EQ(f.cpuThrottledMicroseconds, 2500u);  // v1 counts nanoseconds
    EXPECT_EQ(f.cpusetCpus, 4u);
    EXPECT_TRUE(f.pidsLimit.stated);
    EXPECT_TRUE(f.pidsLimit.unlimited);
    EXPECT_EQ(f.pidsCurrent, 5u);
    ASSERT_TRUE(f.cpuPressure);  // from the unified hierarchy's group
    EXPECT_EQ(f.cpuPressure->some.totalMicroseconds, 777u);
    EXPECT_FALSE(f.memoryPressure);
}

TEST(LinuxControlGroup, UnifiedLayoutWithMaxMissingEmptyAndGarbageFiles) {
    LinuxKernel k(fixture("cgroup-v2"));
    ControlGroupFacts f;
    ASSERT_EQ(k.control_group_facts(&f), 0);
    EXPECT_EQ(f.version, 2);
    EXPECT_EQ(f.path, "/app.slice/svc");
    // "max" here, two CPUs' worth in the parent.
    EXPECT_FALSE(f.cpuQuotaMicroseconds.unlimited);
    EXPECT_EQ(f.cpuQuotaMicroseconds.value, 200000u);
    EXPECT_EQ(f.cpuPeriodMicroseconds, 100000u);
    EXPECT_TRUE(f.memoryLimitBytes.stated);
    EXPECT_TRUE(f.memoryLimitBytes.unlimited);
    EXPECT_EQ(f.memoryCurrentBytes, 52428800u);
    EXPECT_FALSE(f.pidsLimit.stated);  // no pids.max anywhere: not known, not "no limit"
    EXPECT_EQ(f.pidsCurrent, 12u);
    EXPECT_EQ(f.cpusetCpus, 3u);
    EXPECT_EQ(f.cpuThrottledMicroseconds, 3000u);
    ASSERT_TRUE(f.memoryPressure);
    ASSERT_TRUE(f.memoryPressure->full);
    EXPECT_EQ(f.memoryPressure->full->totalMicroseconds, 1717u);
    EXPECT_FALSE(f.ioPressure);   // empty file
    EXPECT_FALSE(f.cpuPressure);  // garbage

    for (const char* none : {"cgroup-none", "usage-old-kernel"}) {
        LinuxKernel n(fixture(none));
        EXPECT_EQ(n.control_group_facts(&f), -1) << none;
        EXPECT_EQ(errno, ENOENT);
    }
}

}  // namespace
