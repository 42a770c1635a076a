// The Linux backend's CPU clock, load average, swap and login-session calls over fixture trees.

#include <gtest/gtest.h>

#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/ReadWhole.h"
#include "platform/linux/kernel/LinuxKernel.h"

namespace fs = std::filesystem;
using namespace kz::platform;
using kz::platform::linux_backend::LinuxKernel;

namespace {

std::string fixture(const std::string& name) { return std::string(KZ_FIXTURES_DIR) + "/linux/" + name; }

// A tree of its own below the test's binary directory, made afresh.
fs::path scratchTree(const std::string& name) {
    const fs::path root = fs::path(KZ_TEST_BINARY_DIR) / name;
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LinuxSystemFacts, ClocksFromCpufreqElseCpuinfo) {
    LinuxKernel k(fixture("sysfacts-cpufreq"));
    std::vector<CpuFrequency> cpus;
    ASSERT_EQ(k.cpu_frequencies(&cpus), 0);
    // cpu0 and cpu1 have a scaling driver; cpu2 has none and cpu3's reading is no number, so
    // both fall back to cpuinfo, where cpu3's clock is negative and it is left out.
    ASSERT_EQ(cpus.size(), 3u);
    EXPECT_EQ(cpus[0].cpu, 0u);
    EXPECT_EQ(cpus[0].currentHertz, 2'400'000'000u);
    EXPECT_EQ(cpus[0].minimumHertz, 800'000'000u);
    EXPECT_EQ(cpus[0].maximumHertz, 4'200'000'000u);
    EXPECT_EQ(cpus[1].currentHertz, 1'200'000'000u);
    EXPECT_EQ(cpus[2].cpu, 2u);
    EXPECT_EQ(cpus[2].currentHertz, 3'000'500'000u);
    EXPECT_FALSE(cpus[2].minimumHertz);
    EXPECT_FALSE(cpus[2].maximumHertz);

    // Neither source (an ARM board's cpuinfo, no cpufreq), or no online list: no clock at all.
    const fs::path bare = scratchTree("sysfacts-no-clock");
    write(bare / "sys/devices/system/cpu/online", "0-1\n");
    write(bare / "proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\n\nprocessor\t: 1\nBogoMIPS\t: 108.00\n");
    LinuxKernel none(bare.string());
    errno = 0;
    EXPECT_EQ(none.cpu_frequencies(&cpus), -1);
    EXPECT_EQ(errno, ENOENT);
    LinuxKernel empty(scratchTree("sysfacts-empty").string());
    EXPECT_EQ(empty.cpu_frequencies(&cpus), -1);
}

TEST(LinuxSystemFacts, LoadAverageAndSwap) {
    LinuxKernel k(fixture("sysfacts-cpufreq"));
    LoadAverage load;
    ASSERT_EQ(k.load_average(&load), 0);
    EXPECT_DOUBLE_EQ(load.oneMinute, 1.5);
    EXPECT_DOUBLE_EQ(load.fiveMinutes, 0.75);
    EXPECT_DOUBLE_EQ(load.fifteenMinutes, 0.05);
    EXPECT_EQ(load.runnableTasks, 3u);
    EXPECT_EQ(load.totalTasks, 412u);

    SwapFacts swap;
    ASSERT_EQ(k.swap_facts(&swap), 0);
    ASSERT_EQ(swap.devices.size(), 2u);  // the zram line is no number, the last one's escape is cut
    EXPECT_EQ(swap.devices[0].path, "/dev/nvme0n1p3");
    EXPECT_EQ(swap.devices[0].kind, "partition");
    EXPECT_EQ(swap.devices[0].sizeBytes, std::uint64_t{16777212} * 1024);
    EXPECT_EQ(swap.devices[0].usedBytes, std::uint64_t{1024} * 1024);
    EXPECT_EQ(swap.devices[0].priority, -2);
    EXPECT_EQ(swap.devices[1].path, "/swap file");
    EXPECT_EQ(swap.devices[1].kind, "file");
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(swap.swappedInBytes, 25 * page);
    EXPECT_EQ(swap.swappedOutBytes, 100 * page);

    // Without the files the calls fail; a swap list without vmstat keeps the traffic unstated.
    const fs::path root = scratchTree("sysfacts-swaps-only");
    write(root / "proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
    write(root / "proc/loadavg", "garbage\n");
    LinuxKernel partial(root.string());
    ASSERT_EQ(partial.swap_facts(&swap), 0);
    EXPECT_TRUE(swap.devices.empty());
    EXPECT_FALSE(swap.swappedInBytes);
    EXPECT_EQ(partial.load_average(&load), -1);
    LinuxKernel empty(scratchTree("sysfacts-empty").string());
    EXPECT_EQ(empty.swap_facts(&swap), -1);
    EXPECT_EQ(empty.load_average(&load), -1);
}

TEST(LinuxSystemFacts, LoginSessionsFromTheTreesUtmp) {
    // The C library's file name (/var/run/utmp), reached through the usual link to /run, which
    // resolves inside the tree.
    const fs::path root = scratchTree("sysfacts-utmp");
    fs::create_directories(root / "var");
    fs::create_directory_symlink("/run", root / "var/run");
    struct utmpx r;
    std::memset(&r, 0, sizeof r);
    r.ut_type = USER_PROCESS;
    std::strcpy(r.ut_user, "alice");
    std::strcpy(r.ut_line, "pts/0");
    std::strcpy(r.ut_host, "192.0.2.7");
    r.ut_tv.tv_sec = 1700000100;
    r.ut_pid = 4242;
    std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
    r.ut_type = DEAD_PROCESS;
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    write(root / "run/utmp", bytes);

    LinuxKernel k(root.string());
    std::vector<LoginSession> sessions;
    ASSERT_EQ(k.login_sessions(&sessions), 0);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].user, "alice");
    EXPECT_EQ(sessions[0].terminal, "pts/0");
    EXPECT_EQ(sessions[0].host, "192.0.2.7");
    EXPECT_EQ(sessions[0].loginSeconds, 1700000100);
    EXPECT_EQ(sessions[0].pid, 4242);

    // An empty file: nobody; no file: nobody either, and the call still answers.
    write(root / "run/utmp", "");
    ASSERT_EQ(k.login_sessions(&sessions), 0);
    EXPECT_TRUE(sessions.empty());
    LinuxKernel empty(scratchTree("sysfacts-empty").string());
    sessions.resize(3);
    ASSERT_EQ(empty.login_sessions(&sessions), 0);
    EXPECT_TRUE(sessions.empty());

    // A utmp that is not a file (a directory in its place) is a failure, not an empty list.
    fs::remove(root / "run/utmp");
    fs::create_directory(root / "run/utmp");
    EXPECT_EQ(k.login_sessions(&sessions), -1);
}

TEST(LinuxSystemFacts, EachReaderReadsItsFilesToTheEnd) {
    // seq_file lists (cpuinfo, swaps, vmstat) come a page per read(): with every read cut to a
    // few bytes the answers are the same.
    const fs::path root = scratchTree("sysfacts-short-reads");
    fs::copy(fixture("sysfacts-cpufreq"), root, fs::copy_options::recursive);
    struct utmpx r;
    std::memset(&r, 0, sizeof r);
    r.ut_type = USER_PROCESS;
    std::strcpy(r.ut_user, "alice");
    write(root / "var/run/utmp", std::string(reinterpret_cast<const char*>(&r), sizeof r) + std::string(reinterpret_cast<const char*>(&r), sizeof r));
    LinuxKernel k(root.string());
    auto answers = [&] {
        std::vector<CpuFrequency> cpus;
        LoadAverage load;
        SwapFacts swap;
        std::vector<LoginSession> sessions;
        EXPECT_EQ(k.cpu_frequencies(&cpus), 0);
        EXPECT_EQ(k.load_average(&load), 0);
        EXPECT_EQ(k.swap_facts(&swap), 0);
        EXPECT_EQ(k.login_sessions(&sessions), 0);
        std::string text;
        for (const auto& c : cpus) text += std::to_string(c.cpu) + "=" + std::to_string(c.currentHertz) + " ";
        text += "load=" + std::to_string(load.fifteenMinutes) + " tasks=" + std::to_string(load.totalTasks.value_or(0));
        for (const auto& d : swap.devices) text += " " + d.path;
        text += " out=" + std::to_string(swap.swappedOutBytes.value_or(0)) + " sessions=" + std::to_string(sessions.size());
        return text;
    };
    const std::string whole = answers();
    EXPECT_EQ(whole.substr(0, whole.find(" load")), "0=2400000000 1=1200000000 2=3000500000");
    kz::platform::linux_backend::testing::maxBytesPerRead = 7;
    const std::string cut = answers();
    kz::platform::linux_backend::testing::maxBytesPerRead = 0;
    EXPECT_EQ(cut, whole);
}

}  // namespace
