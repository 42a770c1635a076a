// Mounted volumes from the mount table below the root; their properties from statvfs, sysfs and
// the udev label links.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "common/PathString.h"
#include "platform/linux/DevicePath.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/parsers/Mountinfo.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend {

using namespace parsers;

namespace {

constexpr std::string_view kMountTable = "proc/self/mountinfo";

// Pseudo and virtual file systems: kernel interfaces and memory-backed scratch space, not
// volumes anyone stores data on. cgroup* covers cgroup and cgroup2. overlay is not here: inside
// a container the root file system is an overlay, and it is the volume users care about.
constexpr std::string_view kHiddenTypes[] = {
    "proc",        "sysfs",      "tmpfs",    "devtmpfs",        "devpts",      "securityfs", "debugfs",
    "tracefs",     "pstore",     "bpf",      "configfs",        "fusectl",     "mqueue",     "hugetlbfs",
    "autofs",      "binfmt_misc", "efivarfs", "rpc_pipefs",      "nsfs",        "ramfs",      "selinuxfs",
    "fuse.portal", "fuse.lxcfs", "fuse.gvfsd-fuse"};

// Network file systems and the URL scheme of their remount location. 9p and virtiofs are
// directories shared by a virtual machine's host, remote from the guest's point of view.
struct NetworkType {
    std::string_view fsType;
    std::string_view scheme;
};
constexpr NetworkType kNetworkTypes[] = {
    {"nfs", "nfs"},     {"nfs4", "nfs"},   {"cifs", "smb"},     {"smb3", "smb"},      {"smbfs", "smb"},
    {"fuse.sshfs", "sftp"}, {"9p", "9p"},  {"virtiofs", "virtiofs"}, {"afs", "afs"}, {"ceph", "ceph"},
    {"glusterfs", "glusterfs"}, {"fuse.glusterfs", "glusterfs"}, {"lustre", "lustre"}};

bool isHiddenType(std::string_view fsType) {
    if (fsType.starts_with("cgroup")) return true;
    return std::find(std::begin(kHiddenTypes), std::end(kHiddenTypes), fsType) != std::end(kHiddenTypes);
}

std::optional<std::string_view> networkScheme(std::string_view fsType) {
    for (const NetworkType& type : kNetworkTypes)
        if (type.fsType == fsType) return type.scheme;
    return std::nullopt;
}

// "server:/export" -> "nfs://server/export", "//server/share" -> "smb://server/share",
// "user@host:/dir" -> "sftp://user@host/dir"; any other source is taken as the location.
std::string remountURL(std::string_view scheme, std::string_view source) {
    std::string location;
    if (source.starts_with("//")) {
        location = source.substr(2);
    } else if (std::size_t colon = source.find(':'); colon != std::string_view::npos && source.find('/') > colon) {
        std::string_view path = source.substr(colon + 1);
        while (path.starts_with('/')) path.remove_prefix(1);
        location = std::string(source.substr(0, colon)) + "/" + std::string(path);
    } else {
        location = source;
    }
    std::string encoded;
    for (char c : location) {
        // The host part may carry a user and a port.
        if (c == '@' || c == ':') encoded.push_back(c);
        else encoded += percentEncodePath(std::string_view(&c, 1));
    }
    return std::string(scheme) + "://" + encoded;
}

std::string volumeURL(const std::string& mountPoint) {
    if (mountPoint == "/") return "file:///";
    return "file://" + percentEncodePath(mountPoint) + "/";
}

// The mount point a volume URL names: "file:///mnt/a%20b/" -> "/mnt/a b".
std::optional<std::string> mountPointOfURL(std::string_view url) {
    if (!url.starts_with("file:///")) return std::nullopt;
    auto path = percentDecode(url.substr(7));
    if (!path) return std::nullopt;
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    return path;
}

// What sysfs says about the block device a mount lives on.
struct BlockDevice {
    std::string name;  // kernel name of the mounted device ("sda1"); empty when there is none
    bool removable = false;
    bool usb = false;
    bool loop = false;
};

bool hasUsbComponent(std::string_view path) {
    return findUpward(path, [](std::string_view component) -> std::optional<bool> {
               if (component.size() > 3 && component.starts_with("usb") &&
                   std::all_of(component.begin() + 3, component.end(), isDigit))
                   return true;
               return std::nullopt;
           }).has_value();
}

// The directory above a path's last component: "a/b/c" -> "a/b".
std::string_view parentPath(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Found through the device number (sys/dev/block/MAJ:MIN); file systems with anonymous device
// numbers (btrfs, major 0) are found through a "/dev/..." source instead. A partition's
// removable flag is its disk's, and sysfs puts a partition's directory inside its disk's on every
// layout (".../block/sda/sda1", ".../nvme0/nvme0n1/nvme0n1p1"): the disk is the parent directory
// when sys/block knows it, else the device is a disk itself.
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
    device.usb = hasUsbComponent(*link);
    std::string_view disk = device.name;
    std::string removable;
    const std::string_view parent = kz::path::lastPathComponent(parentPath(*link));
    if (isPlainName(parent) && root.readFile("sys/block/" + std::string(parent) + "/removable", removable)) {
        disk = parent;
        device.removable = trim(removable) == "1";
    } else if (root.readFile("sys/block/" + device.name + "/removable", removable)) {
        device.removable = trim(removable) == "1";
    }
    device.loop = disk.starts_with("loop");
    return device;
}

// The label of the device from the udev links in dev/disk/by-label, matched by kernel name.
std::optional<std::string> labelOf(const RootDir& root, const std::string& kernelName) {
    if (kernelName.empty()) return std::nullopt;
    auto labels = root.listDirectory("dev/disk/by-label");
    if (!labels) return std::nullopt;
    for (const std::string& label : *labels) {
        auto target = root.readLink("dev/disk/by-label/" + label);
        if (target && kz::path::lastPathComponent(*target) == kernelName) {
            if (auto decoded = decodeUdevLabel(label); decoded && !decoded->empty()) return decoded;
        }
    }
    return std::nullopt;
}

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

bool mayNeverAnswer(const MountinfoEntry& mount) {
    const std::string_view type = mount.fsType;
    return networkScheme(type) || type == "autofs" || type == "fuse" || type.starts_with("fuse.");
}

bool mayBlockOnTheWay(std::string_view table, const MountinfoEntry& mount) {
    // A well-formed table is a tree; the bound stops a hostile one that loops.
    std::size_t steps = static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) + 1;
    std::optional<MountinfoEntry> current = mount;
    while (current && steps-- > 0) {
        if (mayNeverAnswer(*current)) return true;
        if (current->parentId == current->mountId) break;
        current = findMountinfoEntryById(table, current->parentId);
    }
    return false;
}

MountCapacity readMountCapacity(const RootDir& root, const MountinfoEntry& mount, bool tableIsLive) {
    MountCapacity result;
    if (root.fd() < 0) return result;
    // The table's mount points are canonical: a symbolic link on the way means the path now leads
    // somewhere else.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const std::string relative = mount.mountPoint == "/" ? std::string(".") : mount.mountPoint.substr(1);
    UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, root.fd(), relative.c_str(), &how, sizeof how)));
    if (fd.get() < 0) return result;
    // The descriptor pins what it found: checked against the table's mount id and measured
    // through the same descriptor, then closed at once, so that an unmount is held up no longer
    // than the statfs itself. Kernels before 5.8 can't tell the mount id; they are not checked.
    struct statx info {};
    struct statvfs capacity {};
    bool same = true;
    if (tableIsLive && ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) == 0 &&
        (info.stx_mask & STATX_MNT_ID))
        same = info.stx_mnt_id == mount.mountId;
    const bool measured = same && ::fstatvfs(fd.get(), &capacity) == 0;
    fd.reset();
    result.replaced = !same;
    if (measured) result.capacity = capacity;
    return result;
}

// Each mount point once, at its first place in the table, standing for the mount on top. Hidden
// with NSVolumeEnumerationSkipHiddenVolumes: the pseudo file systems, and further views of a file
// system already listed (bind mounts, other subvolumes of one btrfs), of which the one mounting
// the file system's own root is kept, else the first.
std::optional<std::vector<std::string>> LinuxFoundation::mountedVolumeURLs(const std::vector<std::string>&,
                                                                           std::uint64_t options) {
    std::string table;
    if (!root_.readFile(kMountTable, table)) return std::nullopt;
    std::vector<MountinfoEntry> mounts = parseMountinfo(table);

    std::vector<MountinfoEntry> visible;
    std::unordered_map<std::string, std::size_t> byMountPoint;
    for (MountinfoEntry& mount : mounts) {
        auto [it, fresh] = byMountPoint.try_emplace(mount.mountPoint, visible.size());
        if (fresh) visible.push_back(std::move(mount));
        else visible[it->second] = std::move(mount);
    }

    std::vector<bool> hidden(visible.size(), false);
    if (options & NSVolumeEnumerationSkipHiddenVolumes) {
        std::unordered_map<std::uint64_t, std::size_t> byDevice;  // device -> the entry kept
        for (std::size_t i = 0; i < visible.size(); ++i) {
            if (isHiddenType(visible[i].fsType)) {
                hidden[i] = true;
                continue;
            }
            const std::uint64_t device = (std::uint64_t{visible[i].major} << 32) | visible[i].minor;
            auto [it, fresh] = byDevice.try_emplace(device, i);
            if (fresh) continue;
            if (visible[i].root == "/" && visible[it->second].root != "/") {
                hidden[it->second] = true;
                it->second = i;
            } else {
                hidden[i] = true;
            }
        }
    }

    std::vector<std::string> urls;
    urls.reserve(visible.size());
    for (std::size_t i = 0; i < visible.size(); ++i)
        if (!hidden[i]) urls.push_back(volumeURL(visible[i].mountPoint));
    return urls;
}

// Only the requested keys the volume has are answered. What may never answer (mayBlockOnTheWay)
// is told from the mount table and answered from it alone, without capacities. A network volume
// gets a remount location. A volume whose mount is gone by the time its capacity is read is
// absent, as an unmounted volume's URL is.
PropertyListValue LinuxFoundation::resourceValuesForKeys(const std::string& url, const std::vector<std::string>& keys) {
    auto mountPoint = mountPointOfURL(url);
    if (!mountPoint) return {};
    std::string table;
    if (!root_.readFile(kMountTable, table)) return {};
    auto mount = findMountinfoEntry(table, *mountPoint);
    if (!mount) return {};
    const auto scheme = networkScheme(mount->fsType);

    std::optional<struct statvfs> capacity;
    const bool wantsCapacity = std::any_of(keys.begin(), keys.end(), [](const std::string& key) {
        return key == NSURLVolumeTotalCapacityKey || key == NSURLVolumeAvailableCapacityKey;
    });
    if (wantsCapacity && !mayBlockOnTheWay(table, *mount)) {
        // Only below the process's own root does the table name the mounts its paths reach.
        MountCapacity read = readMountCapacity(root_, *mount, root_.path() == "/");
        if (read.replaced) return {};
        capacity = read.capacity;
    }

    std::optional<BlockDevice> device;
    auto blockDevice = [&]() -> const BlockDevice& {
        if (!device) device = scheme ? BlockDevice{} : blockDeviceOf(root_, *mount);
        return *device;
    };

    PropertyListValue::Entries values;
    for (const std::string& key : keys) {
        if (key == NSURLVolumeNameKey) {
            std::string name;
            if (auto label = labelOf(root_, blockDevice().name)) name = std::move(*label);
            else name = std::string(kz::path::lastPathComponent(mount->mountPoint));  // "/" for the root
            values.emplace_back(key, PropertyListValue::string(std::move(name)));
        } else if (key == NSURLVolumeIsInternalKey) {
            // Only USB is known to be external; file systems without a block device are the
            // machine's own unless they come over the network.
            values.emplace_back(key, PropertyListValue::boolean(!scheme && !blockDevice().usb));
        } else if (key == NSURLVolumeIsEjectableKey) {
            // A loop device is a mounted image, which can be detached as a disk image is ejected.
            const BlockDevice& d = blockDevice();
            values.emplace_back(key, PropertyListValue::boolean(d.usb || d.removable || d.loop));
        } else if (key == NSURLVolumeIsRemovableKey) {
            values.emplace_back(key, PropertyListValue::boolean(blockDevice().removable));
        } else if (key == NSURLVolumeURLForRemountingKey) {
            if (scheme) values.emplace_back(key, PropertyListValue::string(remountURL(*scheme, mount->source)));
        } else if (key == NSURLVolumeTotalCapacityKey) {
            if (capacity)
                values.emplace_back(key, PropertyListValue::number(Number::uint64(saturatingProduct(capacity->f_blocks, capacity->f_frsize))));
        } else if (key == NSURLVolumeAvailableCapacityKey) {
            if (capacity)
                values.emplace_back(key, PropertyListValue::number(Number::uint64(saturatingProduct(capacity->f_bavail, capacity->f_frsize))));
        }
    }
    return PropertyListValue::dictionary(std::move(values));
}

}  // namespace kz::platform::linux_backend
