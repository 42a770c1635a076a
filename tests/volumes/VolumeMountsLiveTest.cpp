// The volume listing against mounts that misbehave while it runs: file systems that never answer.
// Each test works in a private mount namespace (MountSandbox.h) and skips where the machine
// refuses mounts.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "MountSandbox.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxFoundation.h"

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

}  // namespace
