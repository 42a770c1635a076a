// The volume listing against mounts that misbehave while it runs: file systems that never answer,
// mounts that come and go, and an administrator unmounting a volume mid-listing. Each test works
// in a private mount namespace (MountSandbox.h) and skips where the machine refuses mounts.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "MountSandbox.h"
#include "support/ProcessProbes.h"
#include "platform/Platform.h"
#include "platform/linux/RootDir.h"
#include "platform/linux/foundation/LinuxFoundation.h"

extern char** environ;

using kz::PropertyListValue;
using kz::platform::linux_backend::LinuxFoundation;
using kz::test::ScratchDir;
namespace keys = kz::platform;

namespace {

std::vector<std::string> allKeys() {
    return {std::string(keys::NSURLVolumeNameKey),          std::string(keys::NSURLVolumeIsInternalKey),
            std::string(keys::NSURLVolumeIsEjectableKey),   std::string(keys::NSURLVolumeIsRemovableKey),
            std::string(keys::NSURLVolumeURLForRemountingKey), std::string(keys::NSURLVolumeTotalCapacityKey),
            std::string(keys::NSURLVolumeAvailableCapacityKey)};
}

std::string directoryURL(const std::string& path) { return "file://" + path + "/"; }

std::uint64_t totalCapacityOf(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    return std::uint64_t{info.f_blocks} * info.f_frsize;
}

#define SKIP_UNLESS_PRIVATE_MOUNTS()                                                         \
    do {                                                                                     \
        if (auto refused = kz::test::enterPrivateMountNamespace()) GTEST_SKIP() << *refused; \
    } while (0)

#ifdef KZSYSMON_PATH
// Runs kzsysmon --json within bound; its standard output, or absent when it did not end in time
// (it is killed then) or failed.
std::optional<std::string> kzsysmonReport(const std::string& outputPath, std::chrono::seconds bound) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(KZSYSMON_PATH), const_cast<char*>("--json"), const_cast<char*>("--interval"),
                    const_cast<char*>("0.05"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, KZSYSMON_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::ifstream in(outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
#endif

// A network file system whose server is gone blocks every call that reaches it; the listing has
// to tell from the mount table alone which mounts to leave alone.
TEST(VolumeMountsLive, FileSystemsThatNeverAnswerDoNotBlockTheListing) {
    SKIP_UNLESS_PRIVATE_MOUNTS();
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string sshfs = scratch.directory("sshfs");
    const std::string fuse = scratch.directory("fuse");
    kz::test::SilentFuseMount sshfsMount(sshfs, "fuse.sshfs", "kz@server.invalid:/export");
    if (sshfsMount.error()) GTEST_SKIP() << *sshfsMount.error();
    kz::test::SilentFuseMount fuseMount(fuse, "fuse", "kzsilent");
    ASSERT_FALSE(fuseMount.error()) << *fuseMount.error();
    auto unblock = [&] {
        sshfsMount.abort();
        fuseMount.abort();
    };
    const std::uint64_t rootTotal = totalCapacityOf("/");

    // A backend made in this namespace: one made before it would still resolve paths in the old.
    LinuxFoundation foundation("/");
    kz::platform::ScopedOverride<kz::platform::Foundation> native{foundation};
    std::vector<std::shared_ptr<KZHardwareVolumeUsageData>> volumes;
    PropertyListValue sshfsValues, fuseValues;
    std::size_t answered = 0;
    const bool inTime = kz::test::finishesWithin(
        std::chrono::seconds(60),
        [&] {
            // Every mount, hidden ones included, then the collector as a host calls it.
            for (const std::string& url : foundation.mountedVolumeURLs({}, 0).value_or(std::vector<std::string>{}))
                answered += foundation.resourceValuesForKeys(url, allKeys()).isDictionary();
            sshfsValues = foundation.resourceValuesForKeys(directoryURL(sshfs), allKeys());
            fuseValues = foundation.resourceValuesForKeys(directoryURL(fuse), allKeys());
            volumes = KZHardwareVolumeUsage::collectVolumesUsageData();
        },
        unblock);
    ASSERT_TRUE(inTime) << "the listing waited on a file system that never answers";

    EXPECT_GT(answered, 2u);
    EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(), [&](const auto& v) { return v->totalCapacity() == rootTotal; }))
        << "the root volume is missing";
    ASSERT_TRUE(sshfsValues.isDictionary());
    ASSERT_TRUE(fuseValues.isDictionary());
    const std::string* remount = sshfsValues.valueForKey(keys::NSURLVolumeURLForRemountingKey).asString();
    EXPECT_EQ(remount ? *remount : "", "sftp://kz@server.invalid/export");
    for (const PropertyListValue* values : {&sshfsValues, &fuseValues}) {
        EXPECT_EQ(*values->valueForKey(keys::NSURLVolumeNameKey).asString(), values == &fuseValues ? "fuse" : "sshfs");
        EXPECT_FALSE(values->containsKey(keys::NSURLVolumeTotalCapacityKey));
        EXPECT_FALSE(values->containsKey(keys::NSURLVolumeAvailableCapacityKey));
    }

#ifdef KZSYSMON_PATH
    // kzsysmon runs in this namespace too (a child inherits it).
    const auto report = kzsysmonReport(scratch.path() + "/report.json", std::chrono::seconds(60));
    ::unlink((scratch.path() + "/report.json").c_str());
    ASSERT_TRUE(report) << "kzsysmon did not finish its report";
    EXPECT_NE(report->find(std::to_string(rootTotal)), std::string::npos) << "no root volume in the report";
#endif
}

// A volume read while its mount comes and goes is either the mount the table named or left out:
// never the directory underneath with its parent's capacity.
TEST(VolumeMountsLive, AVanishingMountIsLeftOutNotReportedWithTheCapacityBeneathIt) {
    SKIP_UNLESS_PRIVATE_MOUNTS();
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string point = scratch.directory("churn");
    constexpr std::uint64_t kChurnedSize = 7ull << 20;  // tmpfs size=7m: nothing else here is this size
    ASSERT_NE(totalCapacityOf(point), kChurnedSize);
    if (::mount("kzchurn", point.c_str(), "tmpfs", 0, "size=7m") != 0) GTEST_SKIP() << "tmpfs: " << std::strerror(errno);
    ASSERT_EQ(totalCapacityOf(point), kChurnedSize);
    ::umount2(point.c_str(), MNT_DETACH);

    // The mount stays for 0 to 150 us each time, so that on a loaded machine some reads still
    // fall wholly inside it while most cross a change.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (unsigned round = 0; !stop.load(); ++round) {
            if (::mount("kzchurn", point.c_str(), "tmpfs", 0, "size=7m") != 0) continue;
            if (round % 4 != 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 4)));
            ::umount2(point.c_str(), MNT_DETACH);
        }
    });
    LinuxFoundation foundation("/");
    const std::vector<std::string> capacityKeys{std::string(keys::NSURLVolumeTotalCapacityKey)};
    std::size_t listed = 0, wrong = 0;
    // At least 3,000 reads, and on until some were listed (a starved churn thread may need more).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 3000 || (listed < 20 && std::chrono::steady_clock::now() < giveUp); ++i) {
        const PropertyListValue v = foundation.resourceValuesForKeys(directoryURL(point), capacityKeys);
        if (auto total = v.valueForKey(keys::NSURLVolumeTotalCapacityKey).asNumber()) {
            ++listed;
            if (total->unsignedValue() != kChurnedSize) ++wrong;
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(wrong, 0u) << "of " << listed << " listed";
    EXPECT_GT(listed, 0u);
}

// An overlay file system (listed as a volume, unlike tmpfs, and with a device of its own) mounted
// at scratch/name, its layers on a tmpfs at scratch/name.layers that takes them away when the
// scratch directory detaches it. An error text when the machine refuses.
std::optional<std::string> mountOverlay(ScratchDir& scratch, const std::string& name) {
    const std::string layers = scratch.directory(name + ".layers");
    if (::mount("kzlayers", layers.c_str(), "tmpfs", 0, "size=1m") != 0) return std::string("tmpfs: ") + std::strerror(errno);
    for (const char* layer : {"/lower", "/upper", "/work"}) ::mkdir((layers + layer).c_str(), 0755);
    const std::string at = scratch.directory(name);
    const std::string options = "lowerdir=" + layers + "/lower,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    if (::mount("kzoverlay", at.c_str(), "overlay", 0, options.c_str()) != 0) return std::string("overlay: ") + std::strerror(errno);
    return std::nullopt;
}

bool lists(const std::vector<std::string>& urls, const std::string& path) {
    return std::find(urls.begin(), urls.end(), directoryURL(path)) != urls.end();
}

// The listing's volumes are read from the table the listing read, but only while no mount has
// come or gone: a file system that never answers, mounted over a listed volume after the listing,
// is told from the table and not reached, and a volume unmounted meanwhile is absent.
TEST(VolumeMountsLive, AMountChangedAfterTheListingIsSeenByItsVolumes) {
    SKIP_UNLESS_PRIVATE_MOUNTS();
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string covered = scratch.directory("covered");
    const std::string gone = scratch.directory("gone");
    for (const std::string& point : {covered, gone})
        if (::mount("kzlisted", point.c_str(), "tmpfs", 0, "size=7m") != 0) GTEST_SKIP() << "tmpfs: " << std::strerror(errno);

    // The listing and the reads after it on one thread, as a host runs them.
    LinuxFoundation foundation("/");
    std::optional<kz::test::SilentFuseMount> silent;
    std::vector<std::string> urls;
    PropertyListValue coveredValues, goneValues;
    const bool inTime = kz::test::finishesWithin(
        std::chrono::seconds(60),
        [&] {
            urls = foundation.mountedVolumeURLs({}, 0).value_or(std::vector<std::string>{});
            silent.emplace(covered, "fuse", "kzsilent");
            if (silent->error() || ::umount2(gone.c_str(), MNT_DETACH) != 0) return;
            coveredValues = foundation.resourceValuesForKeys(directoryURL(covered), allKeys());
            goneValues = foundation.resourceValuesForKeys(directoryURL(gone), allKeys());
        },
        [&] { silent->abort(); });
    ASSERT_TRUE(inTime) << "a volume was read from the table as it was before the mount";
    ASSERT_TRUE(lists(urls, covered) && lists(urls, gone));
    if (silent->error()) GTEST_SKIP() << *silent->error();
    ASSERT_TRUE(coveredValues.isDictionary());
    EXPECT_FALSE(coveredValues.containsKey(keys::NSURLVolumeTotalCapacityKey));
    EXPECT_TRUE(goneValues.isAbsent());
}

// What a listing keeps for its volumes' reads goes with the last of them, and a listing left
// unfinished leaves no more behind than one listing's worth.
TEST(VolumeMountsLive, AListingKeepsNoDescriptorPastItsVolumes) {
    LinuxFoundation foundation("/");
    const int before = kz::testing::openDescriptors();
    for (int round = 0; round < 3; ++round) {
        const auto urls = foundation.mountedVolumeURLs({}, keys::NSVolumeEnumerationSkipHiddenVolumes);
        ASSERT_TRUE(urls && !urls->empty());
        EXPECT_LE(kz::testing::openDescriptors(), before + 1);
        if (round == 1) continue;  // abandoned
        for (const std::string& url : *urls) EXPECT_TRUE(foundation.resourceValuesForKeys(url, allKeys()).isDictionary());
        EXPECT_EQ(kz::testing::openDescriptors(), before);
    }
}

// A file bind-mounted over a file (a container's /etc/hostname) is a mount, yet not a volume, even
// when it is the only view of its file system.
TEST(VolumeMountsLive, AFileMountedOverAFileIsNoVolume) {
    SKIP_UNLESS_PRIVATE_MOUNTS();
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    if (auto refused = mountOverlay(scratch, "disk")) GTEST_SKIP() << *refused;
    const std::string source = scratch.path() + "/disk/hostname";
    const int fd = ::open(source.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    const std::string hostname = scratch.file("hostname");
    ASSERT_EQ(::mount(source.c_str(), hostname.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::umount2((scratch.path() + "/disk").c_str(), 0), 0) << std::strerror(errno);

    LinuxFoundation foundation("/");
    const auto all = foundation.mountedVolumeURLs({}, 0);
    const auto volumes = foundation.mountedVolumeURLs({}, keys::NSVolumeEnumerationSkipHiddenVolumes);
    ASSERT_TRUE(all && volumes);
    EXPECT_TRUE(lists(*all, hostname)) << "the file mount is not in the table";
    EXPECT_FALSE(lists(*volumes, hostname));
    EXPECT_EQ(volumes->front(), "file:///");
}

// A second view of a directory: of the overlay's own root at a long path and its subdirectory
// bound at a shorter one, the shorter stays; "/" stays beside its own bind mounts.
TEST(VolumeMountsLive, OfTwoViewsOfAFileSystemTheShorterPathIsListed) {
    SKIP_UNLESS_PRIVATE_MOUNTS();
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string whole = "a-long-name-for-the-whole-file-system";
    if (auto refused = mountOverlay(scratch, whole)) GTEST_SKIP() << *refused;
    const std::string sub = scratch.path() + "/" + whole + "/sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0) << std::strerror(errno);
    const std::string view = scratch.directory("v");
    ASSERT_EQ(::mount(sub.c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const std::string rootView = scratch.directory("root-view");
    ASSERT_EQ(::mount("/", rootView.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

    const auto volumes = LinuxFoundation("/").mountedVolumeURLs({}, keys::NSVolumeEnumerationSkipHiddenVolumes);
    ASSERT_TRUE(volumes);
    EXPECT_TRUE(lists(*volumes, view));
    EXPECT_FALSE(lists(*volumes, scratch.path() + "/" + whole));
    EXPECT_FALSE(lists(*volumes, rootView));
    EXPECT_EQ(volumes->front(), "file:///");
}

// Told of every read of the listing, on the listing's own thread: whileReading runs in the
// middle of it, once the mount table and once the removable attribute has been read.
class PauseAt final : public kz::platform::linux_backend::RootRecorder {
public:
    explicit PauseAt(std::function<void()> whileReading) : whileReading_(std::move(whileReading)) {}
    void pathUsed(std::string_view path) override { pause(path); }
    void fileRead(std::string_view path, std::string_view) override { pause(path); }
    void linkRead(std::string_view, std::string_view) override {}
    void directoryListed(std::string_view) override {}
    void capacityMeasured(std::uint64_t, const struct statvfs&) override {}
    std::atomic<int> tableReads{0}, sysfsReads{0};

private:
    void pause(std::string_view path) {
        if (path == "proc/self/mountinfo") ++tableReads;
        else if (path == "sys/block/sda/removable") ++sysfsReads;
        else return;
        whileReading_();
    }
    std::function<void()> whileReading_;
};

// umount without MNT_DETACH fails while anyone holds the mount. The listing is stopped in the
// middle of its other reads (each read of the mount table and of sysfs here) and the volume it
// is working on is unmounted there, each time.
TEST(VolumeMountsLive, AListingHoldsNoMountWhileItReadsAnythingElse) {
    SKIP_UNLESS_PRIVATE_MOUNTS();
    ScratchDir tree;
    ASSERT_TRUE(tree.ok());
    for (const char* d : {"proc", "proc/self", "sys", "sys/dev", "sys/dev/block", "sys/block", "sys/block/sda", "mnt"})
        tree.directory(d);
    {
        // Made through the tree, so that it removes them again.
        std::ofstream(tree.file("proc/self/mountinfo")) << "1 0 8:1 / /mnt/disk rw - ext4 /dev/sda1 rw\n";
        std::ofstream(tree.file("sys/block/sda/removable")) << "0\n";
    }
    tree.symlink("sys/dev/block/8:1", "../../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1");
    const std::string point = tree.directory("mnt/disk");
    auto mountIt = [&] { return ::mount("kzdisk", point.c_str(), "tmpfs", 0, "size=7m") == 0; };
    if (!mountIt()) GTEST_SKIP() << "tmpfs: " << std::strerror(errno);

    PauseAt pauses([&] {
        const int unmounted = ::umount2(point.c_str(), 0);
        EXPECT_EQ(unmounted, 0) << std::strerror(errno);
        if (unmounted == 0) {
            EXPECT_TRUE(mountIt());
        }
    });
    LinuxFoundation foundation(tree.path(), {}, &pauses);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int tables = pauses.tableReads, attributes = pauses.sysfsReads;
        const PropertyListValue values = foundation.resourceValuesForKeys("file:///mnt/disk/", allKeys());
        ASSERT_TRUE(pauses.tableReads > tables && pauses.sysfsReads > attributes) << "the listing did not read the tree";
        ASSERT_TRUE(values.isDictionary());
        EXPECT_EQ(values.valueForKey(keys::NSURLVolumeIsRemovableKey).asBoolean(), false);
        const auto total = values.valueForKey(keys::NSURLVolumeTotalCapacityKey).asNumber();
        ASSERT_TRUE(total);
        EXPECT_EQ(total->unsignedValue(), 7ull << 20);
    }
}

}  // namespace
