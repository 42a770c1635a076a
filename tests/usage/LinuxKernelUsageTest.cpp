#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/kernel/LinuxKernel.h"

using namespace kz::platform;
using kz::platform::linux_backend::LinuxKernel;

namespace {

std::string fixture(const std::string& name) { return std::string(KZ_FIXTURES_DIR) + "/linux/" + name; }

// One host_processor_info call; the array is copied out and given back.
struct CpuAnswer {
    kern_return_t result = KERN_FAILURE;
    natural_t cpus = 0;
    std::vector<std::array<std::int32_t, 4>> ticks;  // user, system, idle, nice per slot
};

CpuAnswer ask(LinuxKernel& k) {
    CpuAnswer answer;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t count = 0;
    answer.result = k.host_processor_info(k.mach_host_self(), PROCESSOR_CPU_LOAD_INFO, &answer.cpus, &info, &count);
    if (answer.result != KERN_SUCCESS) return answer;
    EXPECT_EQ(count, answer.cpus * 4);
    for (natural_t i = 0; i < answer.cpus; ++i) answer.ticks.push_back({info[4 * i], info[4 * i + 1], info[4 * i + 2], info[4 * i + 3]});
    EXPECT_EQ(k.vm_deallocate(k.mach_task_self(), reinterpret_cast<vm_address_t>(info), vm_size_t{count} * 4), KERN_SUCCESS);
    return answer;
}

using Ticks = std::array<std::int32_t, 4>;

TEST(LinuxKernelUsage, OfflineCpusKeepTheirSlotAndGuestTimeIsNotCountedTwice) {
    LinuxKernel k(fixture("usage-offline-cpus"));
    auto answer = ask(k);
    ASSERT_EQ(answer.result, KERN_SUCCESS);
    ASSERT_EQ(answer.cpus, 4u);  // possible 0-3, cpu2 offline
    EXPECT_EQ(answer.ticks[0], (Ticks{1000, 260, 30100, 100}));  // system + irq + softirq + steal
    EXPECT_EQ(answer.ticks[1], (Ticks{2000, 340, 30100, 200}));
    EXPECT_EQ(answer.ticks[2], (Ticks{0, 0, 0, 0}));
    EXPECT_EQ(answer.ticks[3], (Ticks{1000, 650, 30100, 300}));
}

TEST(LinuxKernelUsage, OldKernelWithoutStealOrPossibleListCountsTheCpusItShows) {
    LinuxKernel k(fixture("usage-old-kernel"));
    auto answer = ask(k);
    ASSERT_EQ(answer.result, KERN_SUCCESS);
    ASSERT_EQ(answer.cpus, 2u);
    EXPECT_EQ(answer.ticks[0], (Ticks{100, 22, 3002, 10}));
    EXPECT_EQ(answer.ticks[1], (Ticks{200, 44, 6004, 20}));
}

TEST(LinuxKernelUsage, ACpuGoingOfflineRepeatsItsLastCountersAndCountersWrapAt32Bits) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(KZ_TEST_BINARY_DIR) / ("usage-hotplug-" + std::to_string(::getpid()));
    fs::create_directories(root / "proc");
    fs::create_directories(root / "sys/devices/system/cpu");
    std::ofstream(root / "sys/devices/system/cpu/possible") << "0-1\n";
    auto writeStat = [&](const std::string& text) { std::ofstream(root / "proc/stat", std::ios::trunc) << text; };

    LinuxKernel k(root.string());
    writeStat("cpu  0 0 0 0\ncpu0 10 1 20 30\ncpu1 4294967306 2 40 50\n");  // 2^32 + 10 user ticks
    auto first = ask(k);
    ASSERT_EQ(first.result, KERN_SUCCESS);
    EXPECT_EQ(first.ticks[1], (Ticks{10, 40, 50, 2}));

    writeStat("cpu  0 0 0 0\ncpu0 11 1 21 31\n");  // cpu1 went offline
    auto second = ask(k);
    ASSERT_EQ(second.result, KERN_SUCCESS);
    EXPECT_EQ(second.ticks[0], (Ticks{11, 21, 31, 1}));
    EXPECT_EQ(second.ticks[1], first.ticks[1]);

    writeStat("cpu  0 0 0 0\ncpu0 11 1 21 31\ncpu1 4294967316 2 40 60\n");  // and back
    auto third = ask(k);
    EXPECT_EQ(third.ticks[1], (Ticks{20, 40, 60, 2}));
    fs::remove_all(root);
}

TEST(LinuxKernelUsage, MalformedOrMissingFilesFail) {
    LinuxKernel broken(fixture("usage-broken"));
    natural_t cpus = 77;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t count = 77;
    EXPECT_NE(broken.host_processor_info(1, PROCESSOR_CPU_LOAD_INFO, &cpus, &info, &count), KERN_SUCCESS);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(cpus, 77u);
    VmStatistics64 vm{};
    mach_msg_type_number_t vmCount = HOST_VM_INFO64_COUNT;
    EXPECT_NE(broken.host_statistics64(1, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &vmCount), KERN_SUCCESS);

    LinuxKernel nothing(fixture("does-not-exist"));
    EXPECT_NE(nothing.host_processor_info(1, PROCESSOR_CPU_LOAD_INFO, &cpus, &info, &count), KERN_SUCCESS);
    EXPECT_NE(nothing.host_statistics64(1, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &vmCount), KERN_SUCCESS);

    // Wrong flavours and a record too small are refused before anything is read.
    LinuxKernel good(fixture("usage-old-kernel"));
    EXPECT_NE(good.host_processor_info(1, 1, &cpus, &info, &count), KERN_SUCCESS);
    vmCount = HOST_VM_INFO64_COUNT - 1;
    EXPECT_NE(good.host_statistics64(1, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &vmCount), KERN_SUCCESS);
}

TEST(LinuxKernelUsage, VmDeallocateChecksTheSize) {
    LinuxKernel k(fixture("usage-old-kernel"));
    natural_t cpus = 0;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t count = 0;
    ASSERT_EQ(k.host_processor_info(1, PROCESSOR_CPU_LOAD_INFO, &cpus, &info, &count), KERN_SUCCESS);
    const auto address = reinterpret_cast<vm_address_t>(info);
    EXPECT_NE(k.vm_deallocate(1, address, vm_size_t{count} * 4 + 4), KERN_SUCCESS);  // wrong size: kept
    EXPECT_NE(k.vm_deallocate(1, 0, 0), KERN_SUCCESS);
    EXPECT_EQ(k.vm_deallocate(1, address, vm_size_t{count} * 4), KERN_SUCCESS);
}

TEST(LinuxKernelUsage, VmStatisticsFromMeminfoWithoutZswapAndVmstat) {
    LinuxKernel k(fixture("usage-old-kernel"));
    VmStatistics64 vm{};
    vm.active_count = 99;  // every field not mapped is left 0
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    ASSERT_EQ(k.host_statistics64(k.mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count),
              KERN_SUCCESS);
    EXPECT_EQ(count, HOST_VM_INFO64_COUNT);
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    auto pages = [&](std::uint64_t kB) { return static_cast<natural_t>(kB * 1024 / page); };
    EXPECT_EQ(vm.free_count, pages(4000000));
    EXPECT_EQ(vm.wire_count, pages(4096 + 40000 + 12001 + 20000));
    EXPECT_EQ(vm.internal_page_count, pages(800000 + 200000));
    EXPECT_EQ(vm.external_page_count, pages(1200000 + 800000));
    EXPECT_EQ(vm.compressor_page_count, 0u);
    EXPECT_EQ(vm.swapouts, 345u);
    EXPECT_EQ(vm.active_count, 0u);
}

}  // namespace
