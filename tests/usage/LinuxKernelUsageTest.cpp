#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>

#include "platform/Platform.h"
#include "platform/linux/kernel/LinuxKernel.h"

namespace fs = std::filesystem;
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

// A root whose /proc/stat the test rewrites between reads, for what happens from one read to the
// next (CPUs going offline and coming back, counters going backwards), which one tree cannot show.
class LinuxKernelUsageSequence : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::path(KZ_TEST_BINARY_DIR) / ("usage-sequence-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(root);
        fs::create_directories(root / "proc");
        fs::create_directories(root / "sys/devices/system/cpu");
        std::ofstream(root / "sys/devices/system/cpu/possible") << "0-1\n";
    }
    void TearDown() override { fs::remove_all(root); }
    void writeStat(const std::string& text) { std::ofstream(root / "proc/stat", std::ios::trunc) << text; }

    fs::path root;
};

TEST_F(LinuxKernelUsageSequence, EmptyOrCpuLessStatFails) {
    const char* texts[] = {"", "\n", "cpu  100 0 50 9000\n", "cpu  100 0 50 9000\nintr 1 2\nbtime 1700000000\n",
                           "intr 1 2\nctxt 5\n"};
    for (bool withPossibleList : {true, false}) {
        if (!withPossibleList) fs::remove(root / "sys/devices/system/cpu/possible");
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(withPossibleList ? "possible 0-1, " : "no possible list, ") + "stat \"" + text + "\"");
            LinuxKernel k(root.string());
            writeStat(text);
            natural_t cpus = 77;
            processor_info_array_t info = nullptr;
            mach_msg_type_number_t count = 77;
            EXPECT_NE(k.host_processor_info(1, PROCESSOR_CPU_LOAD_INFO, &cpus, &info, &count), KERN_SUCCESS);
            EXPECT_EQ(info, nullptr);
            EXPECT_EQ(cpus, 77u);
            // After a good read the backend remembers every slot, yet an empty file still fails.
            writeStat("cpu0 1 0 1 1\ncpu1 1 0 1 1\n");
            EXPECT_EQ(ask(k).result, KERN_SUCCESS);
            writeStat(text);
            EXPECT_NE(ask(k).result, KERN_SUCCESS);
        }
    }
}

// Slot 1's counters over a sequence of reads: offline slots repeat what was last delivered, and a
// CPU that comes back (seen before or not) continues from there, so no read moves a counter by a
// history the CPU gathered while it was not shown. cpu0 stays online and shows the 32-bit wrap.
TEST_F(LinuxKernelUsageSequence, OfflineCpusRepeatTheirCountersAndReturningOnesContinueFromThem) {
    struct Step {
        const char* what;
        const char* stat;
        Ticks cpu0, cpu1;
    };
    const Step steps[] = {
        {"cpu1 offline at the first read", "cpu  0 0 0 0\ncpu0 4294967290 0 3 1000\n", {-6, 3, 1000, 0}, {0, 0, 0, 0}},
        {"cpu1 comes online with 33,000 ticks since boot",
         "cpu  0 0 0 0\ncpu0 4294967295 0 3 1095\ncpu1 3000 0 1000 29000 0 0 0 0 0 0\n", {-1, 3, 1095, 0},
         {0, 0, 0, 0}},
        {"cpu1 runs", "cpu  0 0 0 0\ncpu0 4294967300 0 3 1190\ncpu1 3005 0 1000 29090 5 0 0 0 0 0\n",
         {4, 3, 1190, 0}, {5, 0, 95, 0}},
        {"cpu1 goes offline", "cpu  0 0 0 0\ncpu0 4294967305 0 3 1285\n", {9, 3, 1285, 0}, {5, 0, 95, 0}},
        {"cpu1 comes back with its idle time started again",
         "cpu  0 0 0 0\ncpu0 4294967310 0 3 1380\ncpu1 3010 0 1000 7 0 0 0 0 0 0\n", {14, 3, 1380, 0},
         {5, 0, 95, 0}},
        {"cpu1 runs again", "cpu  0 0 0 0\ncpu0 4294967315 0 3 1475\ncpu1 3011 0 1000 106 0 0 0 0 0 0\n",
         {19, 3, 1475, 0}, {6, 0, 194, 0}},
    };
    LinuxKernel k(root.string());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        writeStat(step.stat);
        auto answer = ask(k);
        ASSERT_EQ(answer.result, KERN_SUCCESS);
        ASSERT_EQ(answer.cpus, 2u);
        EXPECT_EQ(answer.ticks[0], step.cpu0);
        EXPECT_EQ(answer.ticks[1], step.cpu1);
    }
}

// Every possible CPU is remembered, however many the kernel lists (NR_CPUS goes to 8192, the
// parser to 65536): a CPU far past the first thousand that is offline at the first read and comes
// back with a long history continues from zero, as cpu1 does above. Without the possible list the
// slots follow the highest CPU shown, and the remembered block grows with them, keeping what the
// smaller one held.
TEST_F(LinuxKernelUsageSequence, CpusFarPastTheFirstThousandComeBackWithoutTheirHistory) {
    struct Check {
        std::uint32_t slot;
        Ticks ticks;
    };
    struct Step {
        std::string stat;
        natural_t slots;
        std::vector<Check> checks;
    };
    struct Case {
        const char* name;
        const char* possible;  // nullptr: no possible list
        std::vector<Step> steps;
    };
    const std::string online = "cpu0 10 0 0 90\ncpu1 10 0 0 90\n";
    // cpu is offline, then back with 33,000 ticks since boot, then runs 5 user and 90 idle ticks.
    auto returning = [&](std::uint32_t cpu, std::uint32_t slot, natural_t slots) {
        const std::string name = "cpu" + std::to_string(cpu);
        return std::vector<Step>{
            {online, slots, {{slot, {0, 0, 0, 0}}}},
            {online + name + " 3000 0 1000 29000\n", slots, {{slot, {0, 0, 0, 0}}}},
            {online + name + " 3005 0 1000 29090\n", slots, {{slot, {5, 0, 90, 0}}}},
        };
    };
    const Case cases[] = {
        {"possible 0-2047, cpu1500", "0-2047\n", returning(1500, 1500, 2048)},
        {"possible 0-8191, the last one", "0-8191\n", returning(8191, 8191, 8192)},
        {"possible 0-65535, the last one", "0-65535\n", returning(65535, 65535, 65536)},
        {"possible with gaps, cpu9000 at rank 5479", "0-1,1024-1500,4000-9000\n", returning(9000, 5479, 5480)},
        {"no possible list: the block grows from 2 to 3001 slots and then past 6001",
         nullptr,
         {
             {online, 2, {{1, {10, 0, 90, 0}}}},
             // cpu1 goes offline as cpu3000 is first shown: cpu2 to cpu2999 are offline too.
             {"cpu0 10 0 0 90\ncpu3000 1 0 0 1\n", 3001, {{1, {10, 0, 90, 0}}, {3000, {1, 0, 1, 0}}}},
             {"cpu0 10 0 0 90\ncpu1 5000 0 0 5090\ncpu2999 3000 0 1000 29000\ncpu3000 2 0 0 2\n", 3001,
              {{1, {10, 0, 90, 0}}, {2999, {0, 0, 0, 0}}, {3000, {2, 0, 2, 0}}}},
             // cpu6000 makes the block grow while the others run on from the offsets it copies.
             {"cpu0 10 0 0 90\ncpu1 5001 0 0 5090\ncpu2999 3001 0 1000 29000\ncpu3000 400 0 0 2\ncpu6000 1 0 0 1\n",
              6001, {{1, {11, 0, 90, 0}}, {2999, {1, 0, 0, 0}}, {3000, {400, 0, 2, 0}}, {6000, {1, 0, 1, 0}}}},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.possible) std::ofstream(root / "sys/devices/system/cpu/possible", std::ios::trunc) << c.possible;
        else fs::remove(root / "sys/devices/system/cpu/possible");
        LinuxKernel k(root.string());
        int number = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("read " + std::to_string(++number));
            writeStat(step.stat);
            auto answer = ask(k);
            ASSERT_EQ(answer.result, KERN_SUCCESS);
            ASSERT_EQ(answer.cpus, step.slots);
            for (const Check& check : step.checks) EXPECT_EQ(answer.ticks[check.slot], check.ticks) << "slot " << check.slot;
        }
    }
}

// The sampler over the backend, one pair of /proc/stat texts per case: loads stay in 0-100 and a
// CPU that comes online adds none of its history to the interval.
TEST_F(LinuxKernelUsageSequence, SampledLoadsStayInRangeWhenCpusComeOnlineOrCountersGoBack) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        std::int64_t idleTime, totalMachineTime;
        double userLoad;
    };
    const Case cases[] = {
        {"cpu1 comes online", "cpu0 100 0 0 100\n", "cpu0 150 0 0 150\ncpu1 33000 0 33000 643\n", 50, 100, 50.0},
        {"idle and iowait go back", "cpu0 100 0 0 1000 50\ncpu1 0 0 0 1000\n",
         "cpu0 200 0 0 980 45\ncpu1 0 0 0 1100\n", 100, 200, 50.0},
        {"steal goes back", "cpu0 100 0 0 100 0 0 0 40\n", "cpu0 150 0 0 150 0 0 0 30\n", 50, 100, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxKernel k(root.string());
        ScopedOverride<Kernel> use(k);
        KZHardwareCPUUsage sampler;
        writeStat(c.before);
        ASSERT_NE(sampler.collectCPUUsageData(), nullptr);
        writeStat(c.after);
        auto data = sampler.collectCPUUsageData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->idleTime(), c.idleTime);
        EXPECT_EQ(data->totalMachineTime(), c.totalMachineTime);
        EXPECT_DOUBLE_EQ(data->userLoad(), c.userLoad);
        for (double load : {data->systemLoad(), data->userLoad(), data->totalLoad(), data->idleLoad()}) {
            EXPECT_GE(load, 0.0);
            EXPECT_LE(load, 100.0);
        }
    }
}

// Samplers on several threads over one backend while cpu1, with 10^7 ticks of history, keeps
// going offline and coming back: no reader may ever get that history in an interval, whichever
// of them sees a return first. Readers of different steps may disagree by the ticks between
// them, so the bound is the history, not the interval. The file is replaced by rename, so every
// read sees one whole step.
TEST_F(LinuxKernelUsageSequence, ConcurrentSamplersNeverSeeAReturningCpusHistory) {
    LinuxKernel k(root.string());
    ScopedOverride<Kernel> use(k);
    constexpr int kSteps = 400;
    std::atomic<int> step{0};
    auto writeStep = [&](int i) {
        // cpu0 gains 100 ticks per step; cpu1 is shown on odd steps.
        std::string text = "cpu0 " + std::to_string(10 * i) + " 0 0 " + std::to_string(90 * i) + "\n";
        if (i % 2 == 1) text += "cpu1 " + std::to_string(5000000 + 10 * i) + " 0 0 " + std::to_string(5000000 + 90 * i) + "\n";
        std::ofstream(root / "proc/stat.new", std::ios::trunc) << text;
        fs::rename(root / "proc/stat.new", root / "proc/stat");
    };
    writeStep(0);
    ASSERT_EQ(ask(k).result, KERN_SUCCESS);  // the backend's first read finds cpu1 offline

    std::atomic<int> historySeen{0}, outOfRange{0}, failed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            KZHardwareCPUUsage sampler;
            for (bool first = true; step.load() < kSteps; first = false) {
                auto data = sampler.collectCPUUsageData();
                if (data == nullptr) {
                    ++failed;
                    continue;
                }
                if (first) continue;  // since boot: cpu0's and what cpu1 showed
                if (data->totalMachineTime() >= 1000000) ++historySeen;
                for (double load : {data->systemLoad(), data->userLoad(), data->totalLoad(), data->idleLoad()})
                    if (load < 0.0 || load > 100.0) ++outOfRange;
            }
        });
    for (int i = 1; i <= kSteps; ++i) {
        writeStep(i);
        step.store(i);
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(historySeen.load(), 0);
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(failed.load(), 0);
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

TEST(LinuxKernelUsage, CompressorHoldsZswapAndZramMemory) {
    LinuxKernel k(fixture("usage-zram"));
    VmStatistics64 vm{};
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    ASSERT_EQ(k.host_statistics64(k.mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count),
              KERN_SUCCESS);
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Zswap's 2048 kB and zram0's 104857600 bytes; the idle zram1, the unreadable zram2 and a
    // disk that is no zram add nothing.
    EXPECT_EQ(vm.compressor_page_count, static_cast<natural_t>((2048 * 1024 + std::uint64_t{104857600}) / page));
    EXPECT_EQ(vm.free_count, static_cast<natural_t>(std::uint64_t{4000000} * 1024 / page));
}

}  // namespace
