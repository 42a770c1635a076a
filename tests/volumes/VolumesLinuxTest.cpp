#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <thread>

#include "platform/Platform.h"
#include "platform/linux/companion/LinuxCompanion.h"
#include "platform/linux/foundation/LinuxFoundation.h"

using kz::PropertyListValue;
using kz::platform::ScopedOverride;
using kz::platform::linux_backend::LinuxCompanion;
using kz::platform::linux_backend::LinuxFoundation;
namespace keys = kz::platform;

namespace {

const std::string kVolumes = std::string(KZ_FIXTURES_DIR) + "/linux/volumes";

std::vector<std::string> allKeys() {
    return {std::string(keys::NSURLVolumeNameKey),          std::string(keys::NSURLVolumeIsInternalKey),
            std::string(keys::NSURLVolumeIsEjectableKey),   std::string(keys::NSURLVolumeIsRemovableKey),
            std::string(keys::NSURLVolumeURLForRemountingKey), std::string(keys::NSURLVolumeTotalCapacityKey),
            std::string(keys::NSURLVolumeAvailableCapacityKey), std::string(keys::KZURLVolumeUsedCapacityKey)};
}

TEST(VolumesLinux, ListsEachMountPointOnceAndHidesPseudoAndSecondViews) {
    LinuxFoundation foundation(kVolumes);
    EXPECT_EQ(foundation.mountedVolumeURLs({}, keys::NSVolumeEnumerationSkipHiddenVolumes),
              (std::vector<std::string>{"file:///", "file:///home/", "file:///mnt/my%20disk/", "file:///mnt/usbfixed/",
                                        "file:///net/share/", "file:///snap/core/1/", "file:///data/",
                                        "file:///mnt/back%5Cslash%09tab/"}));
    // Without the option the pseudo file systems and the bind mount are listed too.
    auto all = foundation.mountedVolumeURLs({}, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 13u);
    EXPECT_EQ(all->front(), "file:///proc/");
    EXPECT_NE(std::find(all->begin(), all->end(), "file:///srv/bind/"), all->end());

    EXPECT_FALSE(LinuxFoundation("/nonexistent-root").mountedVolumeURLs({}, 2));
}

TEST(VolumesLinux, AnswersThePropertiesOfEachVolume) {
    LinuxFoundation foundation(kVolumes);
    struct Case {
        std::string url, name;
        bool internal, ejectable, removable;
        std::optional<std::string> remount;
        bool capacity;
    } cases[] = {
        {"file:///", "System Disk", true, false, false, std::nullopt, true},
        {"file:///home/", "home", true, false, false, std::nullopt, true},
        {"file:///mnt/my%20disk/", "STICK", false, true, true, std::nullopt, true},
        {"file:///mnt/usbfixed/", "usbfixed", false, true, false, std::nullopt, true},
        {"file:///net/share/", "share", false, false, false, "nfs://server.example/export/home", false},
        {"file:///mnt/back%5Cslash%09tab/", "back\\slash\ttab", false, false, false, "smb://nas/share%20x", false},
        {"file:///snap/core/1/", "1", true, true, false, std::nullopt, false},  // mount point missing in the tree
        {"file:///data/", "data", true, false, false, std::nullopt, true},     // the top of two mounts (sda4)
        {"file:///data", "data", true, false, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const PropertyListValue v = foundation.resourceValuesForKeys(c.url, allKeys());
        ASSERT_TRUE(v.isDictionary());
        EXPECT_EQ(*v.valueForKey(keys::NSURLVolumeNameKey).asString(), c.name);
        EXPECT_EQ(v.valueForKey(keys::NSURLVolumeIsInternalKey).asBoolean(), c.internal);
        EXPECT_EQ(v.valueForKey(keys::NSURLVolumeIsEjectableKey).asBoolean(), c.ejectable);
        EXPECT_EQ(v.valueForKey(keys::NSURLVolumeIsRemovableKey).asBoolean(), c.removable);
        const std::string* remount = v.valueForKey(keys::NSURLVolumeURLForRemountingKey).asString();
        EXPECT_EQ(remount ? std::optional<std::string>(*remount) : std::nullopt, c.remount);
        auto total = v.valueForKey(keys::NSURLVolumeTotalCapacityKey).asNumber();
        auto available = v.valueForKey(keys::NSURLVolumeAvailableCapacityKey).asNumber();
        EXPECT_EQ(total.has_value(), c.capacity);
        EXPECT_EQ(available.has_value(), c.capacity);
        auto used = v.valueForKey(keys::KZURLVolumeUsedCapacityKey).asNumber();
        EXPECT_EQ(used.has_value(), c.capacity);
        if (total && available && used) {
            EXPECT_EQ(total->type(), kz::Number::Type::UInt64);
            EXPECT_GT(total->unsignedValue(), 0u);
            EXPECT_GT(used->unsignedValue(), 0u);
            EXPECT_LE(available->unsignedValue() + used->unsignedValue(), total->unsignedValue());
        }
    }
}

TEST(VolumesLinux, AnswersOnlyTheKeysAskedAndNothingForUnknownVolumes) {
    LinuxFoundation foundation(kVolumes);
    const PropertyListValue v = foundation.resourceValuesForKeys("file:///home/", {std::string(keys::NSURLVolumeIsRemovableKey), "NoSuchKey"});
    ASSERT_TRUE(v.isDictionary());
    EXPECT_EQ(v.count(), 1u);
    for (const char* url : {"file:///not/mounted/", "http://example.com/", "", "file://", "file:///a%zz/", "file:///a%00/"})
        EXPECT_TRUE(foundation.resourceValuesForKeys(url, allKeys()).isAbsent()) << url;
}

// The removable flag lives on the disk; a partition's sysfs directory sits inside its disk's on
// every layout, SCSI (".../block/sda/sda1"), MMC (".../block/mmcblk0/mmcblk0p1") and NVMe
// (".../nvme/nvme0/nvme0n1/nvme0n1p1", no "block" component). The fixture flags each disk
// removable, so a disk not found shows as false.
TEST(VolumesLinux, PartitionsFindTheirDiskOnEveryLayout) {
    LinuxFoundation foundation(std::string(KZ_FIXTURES_DIR) + "/linux/volumes-nvme-mmc");
    const std::vector<std::string> flags{std::string(keys::NSURLVolumeIsRemovableKey), std::string(keys::NSURLVolumeIsEjectableKey)};
    for (const char* url : {"file:///boot/efi/", "file:///media/card/", "file:///mnt/whole/"}) {
        const PropertyListValue v = foundation.resourceValuesForKeys(url, flags);
        EXPECT_EQ(v.valueForKey(keys::NSURLVolumeIsRemovableKey).asBoolean(), true) << url;
        EXPECT_EQ(v.valueForKey(keys::NSURLVolumeIsEjectableKey).asBoolean(), true) << url;
    }
}

// Network file systems, automount points and anything mounted beneath one of them, or beneath
// a FUSE mount, may block whoever reaches them; their properties come from the mount table
// alone, so they have no capacity even where the directory exists. FUSE mounts themselves
// (fuseblk, mergerfs pools) are measured, by a worker with a deadline (the fixture's directories
// answer at once). An overlay is reached as the worst of the mounts holding its layers.
TEST(VolumesLinux, MountsThatMayNeverAnswerAreAnsweredFromTheTableAlone) {
    LinuxFoundation foundation(std::string(KZ_FIXTURES_DIR) + "/linux/volumes-untouched");
    struct Case {
        const char* url;
        const char* name;
        bool capacity;
    } cases[] = {
        {"file:///", "/", true},
        {"file:///mnt/ntfs/", "ntfs", true},  // fuseblk
        {"file:///net/home/", "home", false},
        {"file:///net/home/local/", "local", false},  // a local disk, reached through the NFS mount
        {"file:///mnt/sshfs/", "sshfs", false},
        {"file:///mnt/fuse/", "fuse", true},
        {"file:///mnt/fuse/inner/", "inner", false},  // reached through the FUSE mount
        {"file:///mnt/pool/", "pool", true},
        {"file:///misc/", "misc", false},
        {"file:///mnt/over/", "over", true},           // a layer on the mergerfs pool: with a deadline
        {"file:///mnt/overnet/", "overnet", false},    // upper and work layers on NFS
        {"file:///mnt/overdata/", "overdata", false},  // an octal colon within a path, "::" before data layers
        {"file:///mnt/overlocal/", "overlocal", true},
        {"file:///mnt/overstacked/", "overstacked", false},  // a layer inside the NFS-backed overlay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const PropertyListValue v = foundation.resourceValuesForKeys(c.url, allKeys());
        ASSERT_TRUE(v.isDictionary());
        EXPECT_EQ(*v.valueForKey(keys::NSURLVolumeNameKey).asString(), c.name);
        EXPECT_EQ(v.containsKey(keys::NSURLVolumeTotalCapacityKey), c.capacity);
        EXPECT_EQ(v.containsKey(keys::NSURLVolumeAvailableCapacityKey), c.capacity);
    }
    const PropertyListValue sshfs = foundation.resourceValuesForKeys("file:///mnt/sshfs/", allKeys());
    EXPECT_EQ(*sshfs.valueForKey(keys::NSURLVolumeURLForRemountingKey).asString(), "sftp://kz@server.example/dir");
}

std::optional<std::vector<std::string>> listedVolumes(const std::string& fixture) {
    return LinuxFoundation(std::string(KZ_FIXTURES_DIR) + "/linux/" + fixture)
        .mountedVolumeURLs({}, keys::NSVolumeEnumerationSkipHiddenVolumes);
}

// Of several views of one file system the one at "/" stays, else the shortest mount path (the
// first of equal length), whichever mounts the file system's own root: a btrfs top level mounted
// for maintenance must not take the place of the root file system's subvolume.
TEST(VolumesLinux, OfSeveralViewsOfAFileSystemTheRootElseTheShortestPathIsKept) {
    EXPECT_EQ(listedVolumes("volumes-btrfs"), (std::vector<std::string>{"file:///", "file:///data/"}));
}

// A container's resolv.conf, hostname, hosts and secrets are files bind-mounted over files: not
// volumes, and not in the way of a directory view of the same disk, even a longer one. A network
// mount is never reached to ask, so a file mounted from NFS stays (as a remountable volume).
// Without udev's by-label links the name is read from the superblock (dev/sda1 and dev/sdb1 here
// are ext4 superblocks), and a label that is not UTF-8 gives way to the mount point's name. A
// loop device is not probed (its backing file may sit on a mount that never answers).
TEST(VolumesLinux, InAContainerFileMountsAreHiddenAndLabelsAreReadFromTheDevice) {
    EXPECT_EQ(listedVolumes("volumes-container"),
              (std::vector<std::string>{"file:///", "file:///workspace/project/", "file:///etc/motd/", "file:///mnt/image/"}));
    LinuxFoundation foundation(std::string(KZ_FIXTURES_DIR) + "/linux/volumes-container");
    const std::vector<std::string> name{std::string(keys::NSURLVolumeNameKey)};
    for (const auto& [url, expected] : {std::pair{"file:///workspace/project/", "KZ Data"}, {"file:///run/secrets/db.key/", "db.key"},
                                        {"file:///", "/"}, {"file:///mnt/image/", "image"}}) {
        const PropertyListValue v = foundation.resourceValuesForKeys(url, name);
        ASSERT_TRUE(v.isDictionary()) << url;
        EXPECT_EQ(*v.valueForKey(keys::NSURLVolumeNameKey).asString(), expected) << url;
    }
}

// Device-mapper volumes (LUKS, LVM) take their flags from the devices beneath them, through
// every layer; a looping slaves tree ends.
TEST(VolumesLinux, DeviceMapperVolumesAreFollowedToTheDiskBeneath) {
    LinuxFoundation foundation(std::string(KZ_FIXTURES_DIR) + "/linux/volumes-dm");
    struct Case {
        const char* url;
        bool internal, ejectable, removable;
    } cases[] = {
        {"file:///", true, false, false},              // LUKS on an NVMe partition
        {"file:///media/secure/", false, true, true},  // LUKS on a USB stick
        {"file:///srv/vault/", false, true, false},    // LVM on LUKS on a USB disk
        {"file:///mnt/image/", true, true, false},     // on a loop device: a mounted image
        {"file:///mnt/cycle/", true, false, false},    // dm-5 and dm-6 name each other
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const PropertyListValue v = foundation.resourceValuesForKeys(c.url, allKeys());
        ASSERT_TRUE(v.isDictionary());
        EXPECT_EQ(v.valueForKey(keys::NSURLVolumeIsInternalKey).asBoolean(), c.internal);
        EXPECT_EQ(v.valueForKey(keys::NSURLVolumeIsEjectableKey).asBoolean(), c.ejectable);
        EXPECT_EQ(v.valueForKey(keys::NSURLVolumeIsRemovableKey).asBoolean(), c.removable);
    }
}

TEST(VolumesLinux, CollectorListsTheFixedLocalVolumesOfTheTree) {
    LinuxFoundation foundation(kVolumes);
    LinuxCompanion companion(kVolumes);
    ScopedOverride<kz::platform::Foundation> f{foundation};
    ScopedOverride<kz::platform::Companion> c{companion};
    std::vector<std::string> names;
    for (const auto& volume : KZHardwareVolumeUsage::collectVolumesUsageData()) {
        names.push_back(volume->name());
        EXPECT_GT(volume->usedCapacity(), 0u);
        EXPECT_LE(volume->usedCapacity() + volume->freeCapacity(), volume->totalCapacity());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"System Disk", "home", "data"}));
}

TEST(VolumesLinux, ConcurrentCollectionsDoNotInteract) {
    LinuxFoundation foundation(kVolumes);
    LinuxCompanion companion(kVolumes);
    ScopedOverride<kz::platform::Foundation> f{foundation};
    ScopedOverride<kz::platform::Companion> c{companion};
    std::vector<std::size_t> counts(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&counts, t] {
            for (int i = 0; i < 25; ++i) counts[t] += KZHardwareVolumeUsage::collectVolumesUsageData().size();
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t count : counts) EXPECT_EQ(count, 25u * 3);
}

}  // namespace
