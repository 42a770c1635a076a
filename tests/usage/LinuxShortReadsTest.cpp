// Every backend reader must read its file to the end: seq_file hands out a page per read(), and a
// reader that stops at the first one loses what lies past it. The tests cap each read at a few
// bytes and expect the same answers as uncapped reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/linux/ReadWhole.h"
#include "platform/linux/kernel/LinuxKernel.h"

namespace fs = std::filesystem;
using namespace kz::platform;
using kz::platform::linux_backend::LinuxKernel;

namespace {

std::string fixture(const std::string& name) { return std::string(KZ_FIXTURES_DIR) + "/linux/" + name; }

// Caps reads for the life of the object.
struct ShortReads {
    // The cap is one variable shared by the whole process, and 0 means no cap. The destructor sets
    // 0 rather than the earlier value, so a nested guard would also lift the outer one's cap. Keep
    // the object in a named local: a temporary would end the cap at once.
    explicit ShortReads(std::size_t bytes) { kz::platform::linux_backend::testing::maxBytesPerRead = bytes; }
    ~ShortReads() { kz::platform::linux_backend::testing::maxBytesPerRead = 0; }
};

// A machine of 120 disks and 64 CPUs: diskstats, stat and vmstat all span several pages.
fs::path bigMachine() {
    // Clears what an aborted run may have left, so every file below has exactly the contents
    // written here.
    const fs::path root = fs::path(KZ_TEST_BINARY_DIR) / "short-reads-machine";
    fs::remove_all(root);
    fs::create_directories(root / "proc");
    fs::create_directories(root / "sys/devices/system/cpu");
    {
        // The braces around each stream close it, and so flush it, before a kernel object reads
        // the tree.
        std::ofstream out(root / "proc/diskstats");
        for (int i = 0; i < 120; ++i)
            out << "   7 " << i << " loop" << i << " " << (1000 + i) << " 0 " << (8000 + i)
                << " 12 0 0 0 0 0 40 12 0 0 0 0 0 0\n";
    }
    for (int i = 0; i < 120; ++i) fs::create_directories(root / ("sys/block/loop" + std::to_string(i)));
    {
        std::ofstream out(root / "proc/stat");
        out << "cpu  6400 0 6400 64000 0 0 0 0 0 0\n";
        // The eighth value is steal, 5 in every row. User and system ticks grow with the row
        // number, so the rows differ.
        for (int i = 0; i < 64; ++i)
            out << "cpu" << i << " " << (100 + i) << " 1 " << (100 + i) << " 1000 2 3 4 5 0 0\n";
        // About 4000 bytes of zeros after the processor rows take the file past one page.
        out << "intr 1";
        for (int i = 0; i < 2000; ++i) out << " 0";
        out << "\nctxt 1\nbtime 1700000000\nprocesses 10\nprocs_running 1\nprocs_blocked 0\n";
    }
    std::ofstream(root / "sys/devices/system/cpu/possible") << "0-63\n";
    std::ofstream(root / "sys/devices/system/cpu/online") << "0-63\n";
    {
        std::ofstream out(root / "proc/vmstat");
        // The padding comes to nearly 8000 bytes, so the one counter the test looks up starts well
        // beyond byte 4096.
        for (int i = 0; i < 300; ++i) out << "nr_padding_counter_" << i << " " << i << "\n";
        out << "pswpout 777\n";  // past the first page
    }
    {
        std::ofstream out(root / "proc/meminfo");
        out << "MemTotal:       16000000 kB\nMemFree:         4000000 kB\n";
        for (const char* key : {"Active(anon)", "Inactive(anon)", "Active(file)", "Inactive(file)", "Unevictable",
                                "SUnreclaim", "KernelStack", "PageTables"})
            out << key << ":     1000 kB\n";
        // These rows take up some 4700 bytes and push MemAvailable and both swap lines past the
        // first page.
        for (int i = 0; i < 200; ++i) out << "Padding" << i << ":        0 kB\n";
        out << "MemAvailable:    9000000 kB\nSwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n";
    }
    return root;
}

TEST(ShortReads, CountersPastTheFirstPageAreRead) {
    const fs::path root = bigMachine();
    // If the file fitted in a page, the 4096 cap would cut nothing and the test would prove
    // nothing.
    ASSERT_GT(fs::file_size(root / "proc/diskstats"), 4096u);
    // 0 gives the uncapped baseline, 4096 imitates a page per read, and 7 splits lines and even
    // single numbers between reads.
    for (const std::size_t cap : {std::size_t{0}, std::size_t{4096}, std::size_t{7}}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        // Set before the kernel object is built, so reads made while constructing it are capped
        // too.
        const ShortReads capped(cap);
        LinuxKernel k(root.string());

        std::vector<BlockDeviceCounters> disks;
        ASSERT_EQ(k.block_device_counters(&disks), 0);
        ASSERT_EQ(disks.size(), 120u);
        EXPECT_EQ(disks.back().name, "loop119");
        // The last row, i = 119, was written with 1000 + 119 reads.
        EXPECT_EQ(disks.back().reads, 1119u);

        std::vector<CpuModeTicks> cpus;
        std::uint64_t hz = 0;
        ASSERT_EQ(k.cpu_mode_ticks(&cpus, &hz), 0);
        ASSERT_EQ(cpus.size(), 64u);
        EXPECT_EQ(cpus.back().cpu, 63u);
        EXPECT_EQ(cpus.back().steal, 5u);

        MemoryFigures memory;
        ASSERT_EQ(k.memory_figures(&memory), 0);
        // The file states kB. The product, 9216000000, does not fit 32 bits, hence the 64-bit
        // operand.
        EXPECT_EQ(memory.availableBytes, std::uint64_t{9000000} * 1024);
        EXPECT_EQ(memory.swapFreeBytes, std::uint64_t{1500000} * 1024);

        VmStatistics64 vm{};
        mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
        ASSERT_EQ(k.host_statistics64(k.mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count),
                  KERN_SUCCESS);
        EXPECT_EQ(vm.swapouts, 777u);
    }
    // A failed ASSERT returns before this line and leaves the tree behind; the next bigMachine()
    // removes it.
    fs::remove_all(root);
}

struct ProcessRow {
    std::int32_t pid;
    char state;
    std::string comm;
    bool operator==(const ProcessRow&) const = default;
};

// Asks for the size with a null buffer, then fetches the records. The second call updates the
// length, so the vector is trimmed to what was really filled. A failure gives an empty table,
// which the caller has to rule out before comparing.
std::vector<ProcessRow> processTable(LinuxKernel& k) {
    const int path[3] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    std::size_t length = 0;
    if (k.sysctl(path, 3, nullptr, &length, nullptr, 0) != 0) return {};
    std::vector<KinfoProc> records(length / sizeof(KinfoProc));
    if (k.sysctl(path, 3, records.data(), &length, nullptr, 0) != 0) return {};
    records.resize(length / sizeof(KinfoProc));
    std::vector<ProcessRow> rows;
    for (const auto& r : records) rows.push_back({r.kp_proc.p_pid, r.kp_proc.p_stat, std::string(r.kp_proc.p_comm)});
    return rows;
}

// Uses the same two steps, size first and then the bytes. Failure is returned as the text
// "(failed)", so two failed calls would compare equal unless the caller checks for it.
std::string sysctlText(LinuxKernel& k, const char* name) {
    std::size_t length = 0;
    if (k.sysctlbyname(name, nullptr, &length, nullptr, 0) != 0) return "(failed)";
    std::string value(length, '\0');
    if (k.sysctlbyname(name, value.data(), &length, nullptr, 0) != 0) return "(failed)";
    value.resize(length);
    return value;
}

// The process table (stat files, loadavg) and the hardware facts (cpuinfo, sysfs attributes)
// answer the same whatever the size of each read.
TEST(ShortReads, ProcessesAndHardwareAnswerAlike) {
    std::vector<ProcessRow> whole;
    std::string brand, model;
    {
        LinuxKernel k(fixture("processes"));
        whole = processTable(k);
        LinuxKernel hw(fixture("x86-desktop"));
        brand = sysctlText(hw, "machdep.cpu.brand_string");
        model = sysctlText(hw, "hw.model");
    }
    // Without these checks, readers failing both with and without the cap would still agree.
    ASSERT_GT(whole.size(), 5u);
    ASSERT_NE(brand, "(failed)");
    const ShortReads capped(3);
    // Fresh kernel objects, so nothing kept by the uncapped ones can supply the answers.
    LinuxKernel k(fixture("processes"));
    EXPECT_EQ(processTable(k), whole);
    LinuxKernel hw(fixture("x86-desktop"));
    EXPECT_EQ(sysctlText(hw, "machdep.cpu.brand_string"), brand);
    EXPECT_EQ(sysctlText(hw, "hw.model"), model);
}

}  // namespace
