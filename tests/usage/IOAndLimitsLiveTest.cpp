/*
 * Runs the samplers against the real kernel and compares them with what the system itself reports
 * or with a change the test makes. It checks per-CPU loads against the online count, writes a
 * known amount to see it in a disk's counters, and starts a helper process inside a limited
 * control group to see whether it finds its own limits. Tests that need root, a block device or
 * certain controllers skip where the machine lacks them. Bounds are loose where other processes
 * can affect the numbers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(ProcessorUsageLive, OneRecordPerPossibleCpuAndTheOnlineOnesMatchTheKernel) {
    KZHardwareProcessorUsage sampler;
    // The first call only sets the baseline; the loads checked below cover the short time up to
    // the second call.
    sampler.collectProcessorUsageData();
    auto loads = sampler.collectProcessorUsageData();
    ASSERT_FALSE(loads.empty());
    long online = 0;
    for (const auto& cpu : loads) {
        // Offline CPUs have a record too, so they are passed over here and left out of the count.
        if (!cpu->online()) continue;
        ++online;
        if (std::isnan(cpu->totalLoad())) continue;  // no tick on this CPU in the interval
        EXPECT_GE(cpu->totalLoad(), 0.0);
        EXPECT_LE(cpu->totalLoad(), 100.0);
        EXPECT_NEAR(cpu->totalLoad() + cpu->idleLoad(), 100.0, 1e-9);
    }
    EXPECT_EQ(online, ::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(online, getNumberOfLogicalProcessors());
}

// The whole disk holding a path, by the device numbers of its file system; empty when the file
// system has no block device (tmpfs, overlay).
std::string diskOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || major(st.st_dev) == 0) return {};
    std::error_code ec;
    // The sysfs entry named by major:minor is a symlink, and resolving it gives the device's own
    // directory.
    fs::path device = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                        std::to_string(minor(st.st_dev)), ec);
    if (ec) return {};
    // A partition's directory lies inside its disk's, as in .../block/sda/sda1, so one step up
    // gives sda. This is needed because the counters are listed for whole disks by default.
    if (fs::exists(device / "partition")) device = device.parent_path();
    return device.filename().string();
}

TEST(DiskIOLive, AWriteOfKnownSizeShowsInTheDisksCounters) {
    // The process id in the name keeps parallel runs from sharing a file.
    const fs::path file = fs::path(KZ_TEST_BINARY_DIR) / ("disk-io-live-" + std::to_string(::getpid()));
    const std::string disk = diskOf(file.parent_path());
    if (disk.empty()) GTEST_SKIP() << "the build directory is on no block device";
    auto bytesWritten = [&]() -> std::optional<std::uint64_t> {
        // An unlisted disk gives nullopt, so it cannot be mistaken for one with zero bytes
        // written.
        for (const auto& d : KZDiskIOCounters::collectDiskIOCounters())
            if (d->name() == disk) return d->bytesWritten();
        return std::nullopt;
    };
    const auto before = bytesWritten();
    ASSERT_TRUE(before) << disk << " is not among the whole disks";
    // 4 x 2^20 = 4194304 bytes.
    constexpr std::size_t kSize = 4u << 20;
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(kSize, 'k');
        const bool written = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        // Without fsync the data could still sit in the page cache when the counters are read
        // again, and the disk would show no write.
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        // Removed before the ASSERT, which returns from the test at once on failure and would
        // leave the file behind.
        fs::remove(file);
        ASSERT_TRUE(written && synced);
    }
    const auto after = bytesWritten();
    ASSERT_TRUE(after);
    EXPECT_GE(*after - *before, kSize);  // others may write too: a lower bound
}

// ---- a child control group with a memory limit and a CPU quota ----

// The directory of this process's group in the hierarchy holding the controller: v1 (its own
// mount) first, else the unified one.
std::optional<fs::path> ownGroup(const std::string& controller) {
    std::ifstream in("/proc/self/cgroup");
    std::string line, unified;
    while (std::getline(in, line)) {
        // A line reads id:controllers:path, for example "4:cpu,cpuacct:/box". Only the first two
        // colons separate fields; the path is everything after them.
        const auto a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        // Commas on both ends make the search match whole names: ",cpu," is found in
        // ",cpu,cpuacct," but not in ",cpuset,".
        const std::string list = "," + line.substr(a + 1, b - a - 1) + ",";
        const std::string path = line.substr(b + 1);
        // The tasks file shows that the v1 hierarchy is really mounted here. substr(1) below drops
        // the leading slash, since joining an absolute path with / would replace the left side.
        if (list.find("," + controller + ",") != std::string::npos && fs::exists("/sys/fs/cgroup/" + controller + "/tasks"))
            return fs::path("/sys/fs/cgroup/" + controller) / path.substr(1);
        // The "0::" line is the unified hierarchy. It is only remembered, because a later line may
        // still name a v1 mount, which takes precedence.
        if (line.starts_with("0::")) unified = path;
    }
    if (!unified.empty() && fs::exists("/sys/fs/cgroup/cgroup.controllers"))
        return fs::path("/sys/fs/cgroup") / unified.substr(1);
    return std::nullopt;
}

bool writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The kernel rejects a bad value at the write itself, and the stream buffers until here.
    // Checking the state without flushing would report success too early.
    out.flush();
    return static_cast<bool>(out);
}

// Groups made by the test, removed when it ends however it ends (after the helper is reaped).
struct MadeGroups {
    std::vector<fs::path> dirs;
    pid_t helper = -1;
    ~MadeGroups() {
        // The guard matters: kill with -1 signals every process it may reach, and with 0 the
        // caller's own process group. helper is -1 before the fork, after a failed fork and once
        // the helper has been reaped.
        if (helper > 0) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, nullptr, 0);
        }
        // rmdir removes a control group directly; the control files in it belong to the kernel and
        // cannot be deleted one by one.
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::rmdir(it->c_str());
    }
};

// Sent through a pipe as raw bytes, so it holds only plain values and a fixed array. A std::string
// would carry a pointer into the helper's memory, useless to the parent.
struct HelperView {
    std::uint64_t memoryLimit;
    int memoryLimitKnown;
    double cpuQuota;
    double effectiveCpus;
    int haveData;
    char path[256];
};

TEST(ContainerLimitsLive, AHelperInAChildGroupSeesItsLimits) {
    if (::geteuid() != 0) GTEST_SKIP() << "creating control groups needs root";
    auto memoryParent = ownGroup("memory");
    auto cpuParent = ownGroup("cpu");
    if (!memoryParent || !cpuParent) GTEST_SKIP() << "no memory or cpu controller this process can see";
    // A v1 memory group lies under /sys/fs/cgroup/memory; any other location means the unified
    // hierarchy, whose files have different names and formats.
    const bool unified = memoryParent->string().find("/sys/fs/cgroup/memory") != 0;
    const std::string name = "kz-limits-test-" + std::to_string(::getpid());
    MadeGroups groups;
    const fs::path memoryGroup = *memoryParent / name;
    std::error_code ec;
    if (!fs::create_directory(memoryGroup, ec)) GTEST_SKIP() << "cannot create " << memoryGroup << ": " << ec.message();
    // Recorded as soon as it exists, so that any skip or failed ASSERT from here on still removes
    // it.
    groups.dirs.push_back(memoryGroup);
    fs::path cpuGroup = memoryGroup;
    // Under v1 the two controllers have separate mounts and need a group each; under v2 one
    // directory serves both.
    if (*cpuParent != *memoryParent) {
        cpuGroup = *cpuParent / name;
        if (!fs::create_directory(cpuGroup, ec)) GTEST_SKIP() << "cannot create " << cpuGroup << ": " << ec.message();
        groups.dirs.push_back(cpuGroup);
    }
    constexpr std::uint64_t kLimit = 256u << 20;
    // v2 takes quota and period in one file, v1 in two. Either way 50000 of 100000 microseconds is
    // half a CPU.
    const bool limited = unified ? writeFile(memoryGroup / "memory.max", std::to_string(kLimit)) &&
                                       writeFile(cpuGroup / "cpu.max", "50000 100000")
                                 : writeFile(memoryGroup / "memory.limit_in_bytes", std::to_string(kLimit)) &&
                                       writeFile(cpuGroup / "cpu.cfs_period_us", "100000") &&
                                       writeFile(cpuGroup / "cpu.cfs_quota_us", "50000");
    if (!limited) GTEST_SKIP() << "the machine refuses the limits (controllers not delegated)";

    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    groups.helper = ::fork();
    ASSERT_GE(groups.helper, 0);
    // The helper leaves only through _exit, so its copy of groups is never destroyed and cannot
    // remove the directories the parent still uses.
    if (groups.helper == 0) {
        char go;
        // Waits for the parent's byte, which is sent after the move, so the limits are read from
        // inside the new group.
        if (::read(toChild[0], &go, 1) != 1) ::_exit(2);
        HelperView view{};
        if (auto data = KZContainerLimits::collectContainerLimitsData()) {
            view.haveData = 1;
            view.memoryLimitKnown = data->memoryLimit().has_value();
            view.memoryLimit = data->memoryLimit().value_or(0);
            // -1 marks an absent quota and cannot be confused with the expected 0.5.
            view.cpuQuota = data->cpuQuota().value_or(-1);
            view.effectiveCpus = data->effectiveCPUCount();
            // view starts zeroed and the last byte is never written, so a long path is cut but
            // stays terminated.
            std::strncpy(view.path, data->controlGroupPath().c_str(), sizeof view.path - 1);
        }
        ::_exit(::write(fromChild[1], &view, sizeof view) == sizeof view ? 0 : 3);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    const std::string pid = std::to_string(groups.helper);
    const char* procs = unified ? "cgroup.procs" : "tasks";
    const bool moved = writeFile(memoryGroup / procs, pid) && (cpuGroup == memoryGroup || writeFile(cpuGroup / procs, pid));
    // Sent even if the move failed, so the helper can finish and be reaped before the test skips.
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    ::close(toChild[1]);
    HelperView view{};
    // The parent has closed its own write end, so a helper that exits without answering ends this
    // read with end of file instead of blocking it.
    const bool answered = ::read(fromChild[0], &view, sizeof view) == sizeof view;
    ::close(fromChild[0]);
    int status = 0;
    ::waitpid(groups.helper, &status, 0);
    // The process is reaped and its id may be reused, so the destructor must no longer signal it.
    groups.helper = -1;
    if (!moved) GTEST_SKIP() << "the machine refuses moving a process into the group";
    ASSERT_TRUE(answered);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(view.haveData, 1);
    // Only the last component is compared, since the path above it depends on where the test
    // itself runs.
    EXPECT_TRUE(std::string(view.path).ends_with("/" + name)) << view.path;
    ASSERT_EQ(view.memoryLimitKnown, 1);
    EXPECT_EQ(view.memoryLimit, kLimit);
    EXPECT_DOUBLE_EQ(view.cpuQuota, 0.5);
    EXPECT_DOUBLE_EQ(view.effectiveCpus, 0.5);
}

TEST(ContainerLimitsLive, ThisProcessSeesItsOwnGroupBesideTheHost) {
    auto data = KZContainerLimits::collectContainerLimitsData();
    if (!fs::exists("/proc/self/cgroup")) GTEST_SKIP() << "no control groups on this kernel";
    ASSERT_NE(data, nullptr);
    EXPECT_GT(data->effectiveCPUCount(), 0.0);
    // The host's CPU count is an upper bound; a quota or cpuset can only lower the result.
    EXPECT_LE(data->effectiveCPUCount(), static_cast<double>(getNumberOfLogicalProcessors()));
    if (data->memoryLimit()) {
        EXPECT_GT(*data->memoryLimit(), 0u);
    }
    // A number and "no limit" exclude each other, though both may be missing when the limit is
    // unknown.
    EXPECT_FALSE(data->memoryLimit() && data->memoryUnlimited());
}

}  // namespace
