// What the Linux backend tells a recorder of its root, capacities answered from a recorded tree
// rather than measured on the disk that holds it, and a machine recorded through
// installNativeBackends replaying as it was read.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZSwapUsage.h>

#include <fcntl.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Foundation.h"
#include "platform/Platform.h"
#include "platform/linux/RootDir.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/parsers/RecordedCapacity.h"

namespace {

namespace fs = std::filesystem;
namespace keys = kz::platform;
using kz::platform::Kernel;
using kz::platform::linux_backend::LinuxFoundation;
using kz::platform::linux_backend::LinuxKernel;
using kz::platform::linux_backend::RootDir;

// Keeps every call as one line of text, in order.
class Notes final : public kz::platform::linux_backend::RootRecorder {
public:
    // Stands for a path that was taken without its contents being handed over, such as a file
    // opened for a descriptor. The text is copied, so the notes do not depend on how long the
    // caller's view lives.
    void pathUsed(std::string_view path) override { lines.push_back("used " + std::string(path)); }
    void fileRead(std::string_view path, std::string_view contents) override {
        lines.push_back("read " + std::string(path) + " = " + std::string(contents));
    }
    void linkRead(std::string_view path, std::string_view target) override {
        lines.push_back("link " + std::string(path) + " -> " + std::string(target));
    }
    void directoryListed(std::string_view path) override { lines.push_back("list " + std::string(path)); }
    // Keeps only whether the block count is above zero, because the real figure depends on the
    // disk the tests run on. "capacity 1 1" thus means mount id 1 with a nonzero size.
    void capacityMeasured(std::uint64_t mountId, const struct statvfs& capacity) override {
        lines.push_back("capacity " + std::to_string(mountId) + " " + std::to_string(capacity.f_blocks > 0));
    }
    std::vector<std::string> lines;
};

// Creates missing parent directories and replaces an existing file. The stream is a temporary, so
// it is flushed and closed when the statement ends and the code under test can read the file at
// once.
void spill(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ScratchTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's trees. A
        // leftover from an earlier process with the same id is removed first; remove_all accepts a
        // path that does not exist.
        tree_ = fs::path(::testing::TempDir()) / ("recorder-tree." + std::to_string(getpid()));
        fs::remove_all(tree_);
        fs::create_directories(tree_);
    }
    void TearDown() override { fs::remove_all(tree_); }
    fs::path tree_;
};

using RecorderLinux = ScratchTree;

TEST_F(RecorderLinux, RootDirTellsWhatItTookAndNothingItFailedToTake) {
    spill(tree_ / "proc/stat", "cpu 1 2 3\n");
    fs::create_directories(tree_ / "sys/devices/disk");
    fs::create_directories(tree_ / "sys/block");
    // The target is relative to the link's own directory, so it stays inside the tree. readLink
    // must return this text as stored, not the resolved path.
    fs::create_symlink("../devices/disk", tree_ / "sys/block/sda");
    Notes notes;
    const RootDir root(tree_.string(), &notes);

    // Written with a leading slash, unlike the other calls. The recorder receives the path as the
    // caller spelled it, so the note says "/proc/stat" here and "proc/stat" for the open below.
    EXPECT_TRUE(root.readFile("/proc/stat"));
    EXPECT_FALSE(root.readFile("proc/missing"));
    EXPECT_EQ(root.readLink("sys/block/sda"), "../devices/disk");
    EXPECT_FALSE(root.readLink("proc/stat"));  // not a link
    EXPECT_TRUE(root.listDirectory("sys/block"));
    EXPECT_FALSE(root.listDirectory("proc/stat"));
    // Only a descriptor is returned and the reading is left to the caller, so the recorder can be
    // told of the use but not of any bytes. The caller also owns the descriptor and closes it.
    const int fd = root.open("proc/stat", O_RDONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_LT(root.open("nothing/here", O_RDONLY), 0);

    // Eight calls leave four notes: each kind of access succeeds once and fails once, and the
    // failures leave no trace.
    EXPECT_EQ(notes.lines, (std::vector<std::string>{"read /proc/stat = cpu 1 2 3\n", "link sys/block/sda -> ../devices/disk",
                                                     "list sys/block", "used proc/stat"}));
}

TEST_F(RecorderLinux, ProcessListingHandsOverTheStatBytesItParsedAndTheExeLink) {
    const std::string stat42 = "42 (worker) S 1 42 42 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0";
    spill(tree_ / "proc/42/stat", stat42);
    // Process 43 has a stat that cannot be parsed and no exe link, so it covers both the kept
    // bytes and the failing path lookup.
    spill(tree_ / "proc/43/stat", "garbage");
    fs::create_symlink("/usr/bin/worker", tree_ / "proc/42/exe");
    Notes notes;
    LinuxKernel kernel(tree_.string(), &notes);
    const int path[3] = {kz::platform::CTL_KERN, kz::platform::KERN_PROC, kz::platform::KERN_PROC_ALL};
    std::vector<char> records(64 * 1024);
    // Goes in as the buffer's capacity, and sysctl sets it to the number of bytes it wrote.
    std::size_t length = records.size();
    ASSERT_EQ(kernel.sysctl(path, 3, records.data(), &length, nullptr, 0), 0);
    char exe[256];
    // The result is the length of the path: "/usr/bin/worker" has 15 characters. For process 43 it
    // is 0, and the failed link lookup adds no note.
    EXPECT_EQ(kernel.proc_pidpath(42, exe, sizeof exe), 15);
    EXPECT_EQ(kernel.proc_pidpath(43, exe, sizeof exe), 0);

    // The stat of a process that can't be parsed is kept too: a replay must meet the same bytes.
    // The executable links are read through a /proc descriptor the backend opens once and keeps,
    // hence proc's second use.
    ASSERT_EQ(notes.lines.size(), 5u);
    // Directory order is not defined, so the two stat reads may come either way round. Only these
    // two are sorted; the order of the other notes is part of what is checked. The size check
    // above keeps the iterators in range.
    std::sort(notes.lines.begin() + 1, notes.lines.begin() + 3);
    EXPECT_EQ(notes.lines, (std::vector<std::string>{"used proc", "read proc/42/stat = " + stat42, "read proc/43/stat = garbage",
                                                     "used proc", "link proc/42/exe -> /usr/bin/worker"}));
}

std::vector<std::string> capacityKeys() {
    return {std::string(keys::NSURLVolumeTotalCapacityKey), std::string(keys::NSURLVolumeAvailableCapacityKey)};
}

TEST_F(RecorderLinux, CapacitiesOfARecordedTreeAreTheRecordedOnes) {
    // Works on a copy because the test adds and removes files in the tree. Symbolic links are
    // copied as links instead of being followed.
    fs::copy(std::string(KZ_FIXTURES_DIR) + "/linux/volumes", tree_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    // Measured below a plain fixture root, and told to the recorder with the mount's id.
    Notes notes;
    LinuxFoundation measuring(tree_.string(), {}, &notes);
    EXPECT_TRUE(measuring.resourceValuesForKeys("file:///", capacityKeys()).containsKey(keys::NSURLVolumeTotalCapacityKey));
    EXPECT_NE(std::find(notes.lines.begin(), notes.lines.end(), "capacity 1 1"), notes.lines.end());

    // A recorded tree: the "/" mount (id 1) has a line, /home (id 30) has none, and a line for
    // /home's id that does not parse counts as none.
    struct statvfs recorded {};
    // The expected total is 4096 * 1000 = 4096000 bytes and the available space 4096 * 400 =
    // 1638400. The available figure is built from f_bavail; the fields not set here stay zero.
    recorded.f_frsize = 4096;
    recorded.f_blocks = 1000;
    recorded.f_bavail = 400;
    spill(tree_ / "recording/capacities",
          kz::platform::linux_backend::parsers::recordedCapacityLine(1, recorded) + "30 4096 4096 x\n");
    // Nothing tells this object to replay. What changed since the measuring one is the tree
    // itself, which now has a recording directory.
    LinuxFoundation replaying(tree_.string());
    const auto root = replaying.resourceValuesForKeys("file:///", capacityKeys());
    ASSERT_TRUE(root.valueForKey(keys::NSURLVolumeTotalCapacityKey).asNumber());
    EXPECT_EQ(root.valueForKey(keys::NSURLVolumeTotalCapacityKey).asNumber()->unsignedValue(), 4096u * 1000u);
    EXPECT_EQ(root.valueForKey(keys::NSURLVolumeAvailableCapacityKey).asNumber()->unsignedValue(), 4096u * 400u);
    EXPECT_FALSE(replaying.resourceValuesForKeys("file:///home/", capacityKeys())
                     .containsKey(keys::NSURLVolumeTotalCapacityKey));

    // The recording's directory without its capacities file: none measured from the tree's disk.
    fs::remove(tree_ / "recording/capacities");
    // A fresh object, so no capacity that the earlier one may have kept can answer.
    EXPECT_FALSE(LinuxFoundation(tree_.string())
                     .resourceValuesForKeys("file:///", capacityKeys())
                     .containsKey(keys::NSURLVolumeTotalCapacityKey));
}

// The root is judged by the directory it leads to, not by its spelling: "//", "/proc/.." and a
// link to "/" are all live. A root that does not exist is not.
TEST(RootDirLive, OnlyTheProcessRootIsTheLiveSystem) {
    const fs::path link = fs::path(::testing::TempDir()) / ("root-link." + std::to_string(getpid()));
    // create_symlink throws if the name is taken, so a leftover link has to go first.
    fs::remove(link);
    fs::create_symlink("/", link);
    const struct {
        std::string root;
        bool live;
    } cases[] = {{"/", true},   {"//", true}, {"/proc/..", true}, {link.string(), true}, {"", true},
                 {"/proc", false}, {std::string(KZ_FIXTURES_DIR) + "/linux/disks", false},
                 {"/no/such/root", false}};
    for (const auto& c : cases) EXPECT_EQ(RootDir(c.root).isLive(), c.live) << c.root;
    // Removes the link itself and does not follow it to "/". Keep this a plain remove of the
    // link's path.
    fs::remove(link);
}

// Asks whichever kernel backend is installed at the moment of the call, so the same function
// serves the recording and the replay. It uses EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::vector<std::pair<std::string, bool>> diskKinds() {
    std::vector<kz::platform::BlockDeviceCounters> disks;
    EXPECT_EQ(kz::platform::kernel().block_device_counters(&disks), 0);
    std::vector<std::pair<std::string, bool>> kinds;
    for (const auto& disk : disks) kinds.emplace_back(disk.name, disk.partition);
    return kinds;
}

// The partition check is a lookup of sysfs's "partition" file, not a read: a recording that did
// not see it replayed every partition as a whole disk.
TEST_F(RecorderLinux, ARecordedMachineReplaysItsPartitionsAsPartitions) {
    const fs::path recorded = tree_ / "recorded";
    // The directory to record into must already exist and be empty; otherwise installing fails
    // with ENOENT or ENOTEMPTY, as the refusal test below shows.
    fs::create_directories(recorded);
    // Remembered to check that the end of the block, which destroys the installed backends,
    // restores the previous kernel.
    Kernel* const before = &kz::platform::kernel();
    std::vector<std::pair<std::string, bool>> read;
    {
        auto installed = kz::platform::installNativeBackends(std::string(KZ_FIXTURES_DIR) + "/linux/disks", recorded.string());
        ASSERT_TRUE(installed);
        // Only what is read while the recording backends are installed gets into the recording, so
        // this must come before finishRecording.
        read = diskKinds();
        std::string why;
        EXPECT_TRUE(installed->finishRecording(&why)) << why;
        EXPECT_GT(installed->recordedEntries(), 0u);
    }
    EXPECT_EQ(&kz::platform::kernel(), before);  // put back
    // Names alone would not settle the kind: nvme0n1 and cciss/c0d0 end in a digit like sda1, yet
    // they are whole disks.
    const std::vector<std::pair<std::string, bool>> expected{{"loop0", false},      {"sda", false},
                                                             {"sda1", true},        {"nvme0n1", false},
                                                             {"cciss/c0d0", false}, {"cciss/c0d0p1", true}};
    EXPECT_EQ(read, expected);

    // Given no directory to record into, so it only replays and its entry count stays 0.
    auto replaying = kz::platform::installNativeBackends(recorded.string());
    ASSERT_TRUE(replaying);
    EXPECT_EQ(replaying->recordedEntries(), 0u);
    EXPECT_EQ(diskKinds(), expected);
}

TEST_F(RecorderLinux, InstallingRefusesARootOrRecordingItCannotUse) {
    // This also creates the directory "full", which is thereby not empty. "plain" is a regular
    // file and serves both as a bad root and as a bad recording target.
    spill(tree_ / "full/file", "x");
    spill(tree_ / "plain", "x");
    const std::string fixture = std::string(KZ_FIXTURES_DIR) + "/linux/disks";
    const struct {
        std::string root, recordInto;
        int error;
    } cases[] = {{(tree_ / "missing").string(), "", ENOENT},
                 {(tree_ / "plain").string(), "", ENOTDIR},
                 {fixture, (tree_ / "full").string(), ENOTEMPTY},
                 {fixture, (tree_ / "plain").string(), ENOTDIR},
                 {fixture, (tree_ / "missing").string(), ENOENT}};
    for (const auto& c : cases) {
        // Cleared so that an error left by the previous case cannot pass for this one's.
        errno = 0;
        EXPECT_FALSE(kz::platform::installNativeBackends(c.root, c.recordInto)) << c.root << " " << c.recordInto;
        EXPECT_EQ(errno, c.error) << c.root << " " << c.recordInto;
    }
    // A refused directory must be left as it was, with no recording started in it.
    EXPECT_FALSE(fs::exists(tree_ / "full/recording"));
}

}  // namespace

namespace {

// The system facts as one line each, through the library's collectors.
std::vector<std::string> systemFacts() {
    std::vector<std::string> out;
    const auto clocks = KZCPUFrequency::collectCPUFrequencyData();
    out.push_back(clocks ? "clock " + std::to_string(clocks->meanFrequency()) + " of " +
                               std::to_string(clocks->processors().size())
                         : "clock absent");
    const auto load = KZLoadAverage::collectLoadAverageData();
    out.push_back(load ? "load " + std::to_string(load->oneMinuteLoad()) : "load absent");
    const auto swap = KZSwapUsage::collectSwapUsageData();
    std::string areas = "swap";
    if (swap)
        for (const auto& d : swap->devices()) areas += " " + d->path();
    out.push_back(swap ? areas : "swap absent");
    const auto users = KZLoggedInUsers::collectLoggedInUsersData();
    std::string names = "users";
    if (users)
        for (const auto& s : users->sessions()) names += " " + s.get()->userName() + "@" + s->terminal();
    out.push_back(users ? names : "users absent");
    return out;
}

TEST_F(RecorderLinux, ARecordingCarriesTheClocksLoadSwapAndLoginSessions) {
    const fs::path machine = tree_ / "machine";
    fs::copy(std::string(KZ_FIXTURES_DIR) + "/linux/sysfacts-cpufreq", machine, fs::copy_options::recursive);
    // The C library's utmp path, through the link current systems have (relative here: the
    // recorder, recording the live "/" in use, resolves an absolute one against the machine).
    fs::create_directories(machine / "var");
    // Resolved from the link's directory, machine/var, "../run" is machine/run, where the utmp
    // file is written below.
    fs::create_directory_symlink("../run", machine / "var/run");
    struct utmpx r;
    // The record is written out byte for byte, so the fields not set here and any padding must be
    // zero rather than leftover stack contents.
    std::memset(&r, 0, sizeof r);
    r.ut_type = USER_PROCESS;
    std::strcpy(r.ut_user, "alice");
    std::strcpy(r.ut_line, "pts/3");
    r.ut_tv.tv_sec = 1700000000;
    r.ut_pid = 42;
    // The length is passed explicitly because the record contains zero bytes, at which a string
    // built from the pointer alone would end.
    spill(machine / "run/utmp", std::string(reinterpret_cast<const char*>(&r), sizeof r));

    const fs::path recorded = tree_ / "recorded";
    fs::create_directories(recorded);
    std::vector<std::string> read;
    {
        auto installed = kz::platform::installNativeBackends(machine.string(), recorded.string());
        ASSERT_TRUE(installed);
        read = systemFacts();
        std::string why;
        EXPECT_TRUE(installed->finishRecording(&why)) << why;
    }
    // Built with the same to_string as the facts, so both sides are rounded to six decimals: 1.5
    // becomes "1.500000" on either side. The clock is a mean over three processors, 6600500000 /
    // 3.
    const std::vector<std::string> expected{"clock " + std::to_string(2'200'166'666.6666667) + " of 3",
                                            "load " + std::to_string(1.5), "swap /dev/nvme0n1p3 /swap file",
                                            "users alice@pts/3"};
    EXPECT_EQ(read, expected);
    auto replaying = kz::platform::installNativeBackends(recorded.string());
    ASSERT_TRUE(replaying);
    // The recording has to give the same four lines as the machine did, with the first backends
    // already gone.
    EXPECT_EQ(systemFacts(), expected);
}

}  // namespace
