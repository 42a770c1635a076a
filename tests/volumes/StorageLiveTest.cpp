#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <sys/statvfs.h>

#include "MountSandbox.h"
#include "platform/Platform.h"
#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/foundation/SerialATAProfile.h"

namespace {

TEST(StorageLive, VolumesAreConsistentAndTheRootIsListedWithItsStatvfs) {
    const auto volumes = KZHardwareVolumeUsage::collectVolumesUsageData();
    for (const auto& v : volumes) {
        EXPECT_TRUE(KZHardwareVolumeUsage::isValidVolumeUsageData(v)) << v->name();
        EXPECT_LE(v->freeCapacity(), v->totalCapacity());
        // The superuser's reserve is neither used nor available.
        EXPECT_LE(v->usedCapacity(), v->totalCapacity() - v->freeCapacity()) << v->name();
    }
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    const std::uint64_t total = std::uint64_t{root.f_blocks} * root.f_frsize;
    // The root file system is a fixed local disk on every machine this runs on.
    auto it = std::find_if(volumes.begin(), volumes.end(), [&](const auto& v) { return v->totalCapacity() == total; });
    ASSERT_NE(it, volumes.end());
    // Free space moves while the tests run; allow 1 GiB of drift.
    const std::uint64_t available = std::uint64_t{root.f_bavail} * root.f_frsize;
    auto drift = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
    EXPECT_LT(drift((*it)->freeCapacity(), available), 1ull << 30);
    // Used as df counts it: the blocks that are not free.
    const std::uint64_t used = (std::uint64_t{root.f_blocks} - root.f_bfree) * root.f_frsize;
    EXPECT_LT(drift((*it)->usedCapacity(), used), 1ull << 30);
}

TEST(StorageLive, DiskRecordsNeverOutnumberTheSataDisks) {
    std::size_t sata = 0;
    for (const auto& host : kz::platform::linux_backend::listSerialATADisks(kz::platform::linux_backend::RootDir("/")))
        sata += host.second.size();
    const auto disks = KZHardwareVolumeStatus::collectVolumesStatusData();
    EXPECT_LE(disks.size(), sata);
    for (const auto& d : disks) {
        EXPECT_FALSE(d->name().empty());
        EXPECT_FALSE(d->serialNumber().empty());
        EXPECT_LE(d->smartStatus(), 2u);
    }
}

// The capacity read checks that the object at a mount point is the mount the table names. On a
// table that holds still (a private copy of this machine's mounts) every mount on top of its
// mount point passes, and measures what statvfs of its path measures.
TEST(StorageLive, EveryMountOnTopIsFoundWhereTheTableSays) {
    using namespace kz::platform::linux_backend;
    using namespace kz::platform::linux_backend::parsers;
    if (auto refused = kz::test::enterPrivateMountNamespace()) GTEST_SKIP() << *refused;
    RootDir root("/");
    const auto table = root.readFile("proc/self/mountinfo");
    ASSERT_TRUE(table);
    std::size_t measured = 0;
    for (const MountinfoEntry& entry : parseMountinfo(*table)) {
        const auto top = findMountinfoEntry(*table, entry.mountPoint);
        ASSERT_TRUE(top) << entry.mountPoint;
        if (top->mountId != entry.mountId || mayBlockOnTheWay(*table, entry)) continue;
        const MountCapacity read = readMountCapacity(root, entry, true);
        EXPECT_FALSE(read.replaced) << entry.mountPoint;
        struct statvfs direct {};
        if (!read.capacity || ::statvfs(entry.mountPoint.c_str(), &direct) != 0) continue;
        EXPECT_EQ(read.capacity->f_blocks, direct.f_blocks) << entry.mountPoint;
        ++measured;
    }
    EXPECT_GT(measured, 0u);
}

}  // namespace
