#pragma once

// What a volume's block device says about it: the flags sysfs keeps for the disk it lives on,
// the label udev gives it, and the label in its own superblock where udev gives none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/parsers/Mountinfo.h"

namespace kz::platform::linux_backend {

// What sysfs says about the block device a mount lives on.
struct BlockDevice {
    std::string name;  // kernel name of the mounted device ("sda1"); empty when there is none
    bool removable = false;
    bool usb = false;
    bool loop = false;
};

// Found through the device number (sys/dev/block/MAJ:MIN); file systems with anonymous device
// numbers (btrfs, major 0) are found through a "/dev/..." source instead. A partition has its
// disk's flags; a device-mapper disk (LUKS, LVM) those of the devices beneath it. Empty when the
// mount has no block device sysfs knows.
BlockDevice blockDeviceOf(const RootDir& root, const parsers::MountinfoEntry& mount);

// The udev links in dev/disk/by-label: the kernel name each leads to, and its label decoded
// (links whose label is empty or does not decode are left out). Empty without the directory.
struct UdevLabel {
    std::string kernelName;
    std::string label;
};
std::vector<UdevLabel> udevLabels(const RootDir& root);

// The label udev gives the device of that kernel name, or absent.
std::optional<std::string> labelOf(const std::vector<UdevLabel>& labels, const std::string& kernelName);

// The label in the superblock of dev/<kernel name> below the root, for volumes udev does not
// name. The device is opened read-only (no symbolic links, nothing that is not a block device or
// an image file) and probed with libblkid's low-level prober: no cache file is read or written,
// and only the superblock of the mounted type (fsType, as the mount table names it) is looked
// for, so no other part of the disk is read. Absent when the device can't be opened (not root,
// no node in a container's /dev), has no label, or the label is not UTF-8.
std::optional<std::string> superblockLabel(const RootDir& root, const std::string& kernelName, std::string_view fsType);

}  // namespace kz::platform::linux_backend
