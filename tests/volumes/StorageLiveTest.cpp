#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <sys/statvfs.h>

#include "platform/Platform.h"
#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/foundation/SerialATAProfile.h"

namespace {

TEST(StorageLive, VolumesAreConsistentAndTheRootIsListedWithItsStatvfs) {
    const auto volumes = KZHardwareVolumeUsage::collectVolumesUsageData();
    for (const auto& v : volumes) {
        EXPECT_TRUE(KZHardwareVolumeUsage::isValidVolumeUsageData(v)) << v->name();
        EXPECT_LE(v->freeCapacity(), v->totalCapacity());
        EXPECT_EQ(v->usedCapacity(), v->totalCapacity() - v->freeCapacity());
    }
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    const std::uint64_t total = std::uint64_t{root.f_blocks} * root.f_frsize;
    // The root file system is a fixed local disk on every machine this runs on.
    auto it = std::find_if(volumes.begin(), volumes.end(), [&](const auto& v) { return v->totalCapacity() == total; });
    ASSERT_NE(it, volumes.end());
    // Free space moves while the tests run; allow 1 GiB of drift.
    const std::uint64_t available = std::uint64_t{root.f_bavail} * root.f_frsize;
    EXPECT_LT((*it)->freeCapacity() > available ? (*it)->freeCapacity() - available : available - (*it)->freeCapacity(), 1ull << 30);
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

TEST(StorageLive, MountsFoundWithoutTheTableAgreeWithIt) {
    using namespace kz::platform::linux_backend;
    using namespace kz::platform::linux_backend::parsers;
    RootDir root("/");
    const auto table = root.readFile("proc/self/mountinfo");
    ASSERT_TRUE(table);
    bool rootFound = false;
    for (const MountinfoEntry& entry : parseMountinfo(*table)) {
        auto quick = localDiskMount(root, entry.mountPoint);
        if (!quick) continue;
        auto top = findMountinfoEntry(*table, entry.mountPoint);
        ASSERT_TRUE(top) << entry.mountPoint;
        EXPECT_EQ(quick->major, top->major) << entry.mountPoint;
        EXPECT_EQ(quick->minor, top->minor) << entry.mountPoint;
        EXPECT_NE(top->major, 0u) << entry.mountPoint;
        EXPECT_FALSE(top->fsType.starts_with("nfs") || top->fsType == "cifs" || top->fsType.starts_with("fuse"));
        rootFound = rootFound || entry.mountPoint == "/";
    }
    // This machine's root is ext4 on a disk; elsewhere only the disagreement checks apply.
    const auto rootMount = findMountinfoEntry(*table, "/");
    if (rootMount && rootMount->fsType == "ext4" && rootMount->major != 0) {
        EXPECT_TRUE(rootFound);
    }
    // Neither a detour nor a pseudo file system is answered without the table.
    EXPECT_FALSE(localDiskMount(root, "/."));
    EXPECT_FALSE(localDiskMount(root, "/proc"));
    EXPECT_FALSE(localDiskMount(root, "/proc/../"));
}

}  // namespace
