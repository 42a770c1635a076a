// The block device beneath a mounted volume: its disk's flags from sysfs, its label from udev's
// links or, where those have none, its superblock.

#include "platform/linux/ReadWhole.h"
#include "platform/linux/foundation/BlockDevice.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/PathString.h"
#include "common/Text.h"
#include "platform/linux/DevicePath.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend {

using namespace parsers;

namespace {

bool hasUsbComponent(std::string_view path) {
    return findUpward(path, [](std::string_view component) -> std::optional<bool> {
               if (component.size() > 3 && component.starts_with("usb") &&
                   std::all_of(component.begin() + 3, component.end(), isDigit))
                   return true;
               return std::nullopt;
           }).has_value();
}

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// A sysfs attribute, a page at most, read to its end. False when it can't be opened or read.
bool readAttribute(const RootDir& root, const std::string& path, std::string& out) {
    out.clear();
    const UniqueFd fd(root.open(path, O_RDONLY));
    if (fd.get() < 0) return false;
    char buffer[256];
    const ssize_t n = readWhole(fd.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// Bounds on following device-mapper layers: a well-formed stack is a few levels deep (LVM on
// LUKS on a partition); a hostile or looping sysfs tree stops here.
constexpr unsigned kMaxLayerDepth = 8;
constexpr unsigned kMaxLayerDevices = 64;

// Merges into device the flags of the block device at a sysfs device path (the text of a link
// into sys/devices). A partition's removable flag is its disk's, and sysfs puts a partition's
// directory inside its disk's on every layout (".../block/sda/sda1",
// ".../nvme0/nvme0n1/nvme0n1p1"): the disk is the parent directory when sys/block knows it,
// else the device is a disk itself. A device-mapper disk (dm-N: LUKS, LVM) has no bus of its
// own: it takes the flags of the devices beneath it (its slaves), so LUKS on a USB stick is a
// removable external volume; any USB, removable or loop device beneath makes it so.
void addDiskFlags(const RootDir& root, std::string_view devicePath, BlockDevice& device, unsigned depth,
                  unsigned& budget) {
    const std::string name(kz::path::lastPathComponent(devicePath));
    if (!isPlainName(name) || budget == 0) return;
    --budget;
    std::string disk = name;
    std::string removable;
    // A disk's own directory lies in a "block" class directory, which is no disk to ask.
    const std::string parent(kz::path::lastPathComponent(kz::path::parentPath(devicePath)));
    if (isPlainName(parent) && parent != "block" && readAttribute(root, "sys/block/" + parent + "/removable", removable))
        disk = parent;
    else if (!readAttribute(root, "sys/block/" + name + "/removable", removable)) removable.clear();
    if (disk.starts_with("dm-") && depth > 0) {
        const std::string slaves = "sys/block/" + disk + "/slaves";
        auto beneath = root.listDirectory(slaves);
        if (beneath && !beneath->empty()) {
            for (const std::string& slave : *beneath)
                if (auto target = root.readLink(slaves + "/" + slave)) addDiskFlags(root, *target, device, depth - 1, budget);
            return;
        }
    }
    device.usb = device.usb || hasUsbComponent(devicePath);
    device.removable = device.removable || trim(removable) == "1";
    device.loop = device.loop || disk.starts_with("loop");
}

// The names libblkid gives the file system a mount table type stands for. ext2/3/4 share one
// driver, so the table may name one and the superblock another; FUSE block file systems are, in
// practice, NTFS (ntfs-3g) or exFAT. Any other type is asked for under its own name.
std::vector<std::string> superblockTypesOf(std::string_view fsType) {
    if (fsType == "ext2" || fsType == "ext3" || fsType == "ext4") return {"ext2", "ext3", "ext4"};
    if (fsType == "ntfs3") return {"ntfs"};
    if (fsType == "msdos") return {"vfat"};
    if (fsType == "fuseblk") return {"ntfs", "exfat"};
    return {std::string(fsType)};
}

}  // namespace

BlockDevice blockDeviceOf(const RootDir& root, const MountinfoEntry& mount) {
    BlockDevice device;
    std::optional<std::string> link;
    if (mount.major != 0) {
        link = root.readLink("sys/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor));
    } else if (mount.source.starts_with("/dev/")) {
        std::string name(kz::path::lastPathComponent(root.readLink(mount.source).value_or(mount.source)));
        if (isPlainName(name)) link = root.readLink("sys/class/block/" + name);
    }
    if (!link) return device;
    device.name = std::string(kz::path::lastPathComponent(*link));
    if (!isPlainName(device.name)) return BlockDevice{};
    unsigned budget = kMaxLayerDevices;
    addDiskFlags(root, *link, device, kMaxLayerDepth, budget);
    return device;
}

std::vector<UdevLabel> udevLabels(const RootDir& root) {
    std::vector<UdevLabel> found;
    auto links = root.listDirectory("dev/disk/by-label");
    if (!links) return found;
    for (const std::string& link : *links) {
        auto target = root.readLink("dev/disk/by-label/" + link);
        if (!target) continue;
        if (auto decoded = decodeUdevLabel(link); decoded && !decoded->empty())
            found.push_back({std::string(kz::path::lastPathComponent(*target)), std::move(*decoded)});
    }
    return found;
}

std::optional<std::string> labelOf(const std::vector<UdevLabel>& labels, const std::string& kernelName) {
    if (kernelName.empty()) return std::nullopt;
    for (const UdevLabel& entry : labels)
        if (entry.kernelName == kernelName) return entry.label;
    return std::nullopt;
}

std::optional<std::string> superblockLabel(const RootDir& root, const std::string& kernelName, std::string_view fsType) {
    if (kernelName.empty()) return std::nullopt;
    const UniqueFd fd(root.openBeneath("dev/" + kernelName, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !(S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)))
        return std::nullopt;
    blkid_probe probe = ::blkid_new_probe();
    if (probe == nullptr) return std::nullopt;
    std::vector<std::string> types = superblockTypesOf(fsType);
    std::vector<char*> typeNames;
    for (std::string& type : types) typeNames.push_back(type.data());
    typeNames.push_back(nullptr);
    std::optional<std::string> label;
    const char* data = nullptr;
    std::size_t size = 0;
    if (::blkid_probe_set_device(probe, fd.get(), 0, 0) == 0 && ::blkid_probe_enable_superblocks(probe, 1) == 0 &&
        ::blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL) == 0 &&
        ::blkid_probe_filter_superblocks_type(probe, BLKID_FLTR_ONLYIN, typeNames.data()) == 0 &&
        ::blkid_do_safeprobe(probe) == 0 && ::blkid_probe_lookup_value(probe, "LABEL", &data, &size) == 0 &&
        data != nullptr) {
        // The size counts the terminating NUL.
        std::string text(data, ::strnlen(data, size));
        if (!text.empty() && kz::text::isValidUTF8(text)) label = std::move(text);
    }
    ::blkid_free_probe(probe);
    return label;
}

}  // namespace kz::platform::linux_backend
