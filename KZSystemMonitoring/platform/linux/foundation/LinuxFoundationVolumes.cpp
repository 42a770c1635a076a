// Mounted volumes from the mount table below the root; their properties from statvfs, sysfs, the
// udev label links and, where those have no answer, the device's own superblock.

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "common/PathString.h"
#include "common/Text.h"
#include "platform/linux/DevicePath.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/parsers/Mountinfo.h"
#include "platform/linux/parsers/RecordedCapacity.h"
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

// A sysfs attribute in one read: the kernel renders it whole, a page at most. False when it
// can't be opened or read.
bool readAttribute(const RootDir& root, const std::string& path, std::string& out) {
    out.clear();
    const UniqueFd fd(root.open(path, O_RDONLY));
    if (fd.get() < 0) return false;
    char buffer[256];
    ssize_t n;
    do {
        n = ::read(fd.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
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
    const std::string parent(kz::path::lastPathComponent(parentPath(devicePath)));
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

// Found through the device number (sys/dev/block/MAJ:MIN); file systems with anonymous device
// numbers (btrfs, major 0) are found through a "/dev/..." source instead.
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

// The udev links in dev/disk/by-label: the kernel name each leads to, and its label decoded
// (links whose label is empty or does not decode are left out). Empty without the directory.
struct UdevLabel {
    std::string kernelName;
    std::string label;
};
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

// What a listing reads once for all its volumes, left on the listing's thread for the property
// reads that follow: the mount table and the udev labels. The table is taken only while the
// kernel's change signal on the descriptor it was read from (procfs mountinfo's poll) says no
// mount has come or gone since, and each listed volume takes it once: after the last, or at the
// next listing, it is dropped and its descriptor closed, so nothing outlives the listing.
struct ListingSnapshot {
    std::uint64_t owner = 0;  // the backend instance that listed; 0 for none
    UniqueFd tableFd;         // -1 when the table can't tell a change (not procfs)
    std::string table;
    std::optional<std::vector<UdevLabel>> labels;  // read on the first volume that needs them
    std::size_t remaining = 0;                     // volumes not yet asked
};
thread_local ListingSnapshot tListing;

void dropListing() { tListing = ListingSnapshot(); }

// No mount has come or gone since the table was read from fd. The kernel's signal fires once
// per change and is re-armed by the poll that reports it, so a reported change drops the table.
bool tableUnchanged(int fd) {
    pollfd entry{fd, POLLPRI, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

std::atomic<std::uint64_t> lastInstanceNumber{0};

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

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

std::optional<std::string> superblockLabel(const RootDir& root, const std::string& kernelName, std::string_view fsType) {
    if (kernelName.empty() || root.fd() < 0) return std::nullopt;
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const std::string path = "dev/" + kernelName;
    UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, root.fd(), path.c_str(), &how, sizeof how)));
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

bool mayNeverAnswer(const MountinfoEntry& mount) {
    const std::string_view type = mount.fsType;
    return networkScheme(type) || type == "autofs" || type == "fuse" || type.starts_with("fuse.");
}

namespace {

// Walks the mount and the mounts its path runs through, parent by parent (parentOf gives the
// parent entry or absent); bounded, since a hostile table may loop.
template <class ParentOf>
bool anyOnTheWayMayNeverAnswer(const MountinfoEntry& mount, std::size_t steps, ParentOf parentOf) {
    std::optional<MountinfoEntry> current = mount;
    while (current && steps-- > 0) {
        if (mayNeverAnswer(*current)) return true;
        if (current->parentId == current->mountId) break;
        current = parentOf(*current);
    }
    return false;
}

// The mount point opened with O_PATH beneath the root, without following symbolic links: the
// table's mount points are canonical, so a link on the way means the path now leads elsewhere.
UniqueFd openMountPoint(const RootDir& root, const MountinfoEntry& mount) {
    if (root.fd() < 0) return UniqueFd();
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const std::string relative = mount.mountPoint == "/" ? std::string(".") : mount.mountPoint.substr(1);
    UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, root.fd(), relative.c_str(), &how, sizeof how)));
    if (fd.get() >= 0) root.notePath(relative);
    return fd;
}

}  // namespace

bool mayBlockOnTheWay(std::string_view table, const MountinfoEntry& mount) {
    const std::size_t steps = static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) + 1;
    return anyOnTheWayMayNeverAnswer(mount, steps, [&](const MountinfoEntry& entry) {
        return findMountinfoEntryById(table, entry.parentId);
    });
}

bool mayBlockOnTheWay(const std::vector<MountinfoEntry>& table, const MountinfoEntry& mount) {
    return anyOnTheWayMayNeverAnswer(mount, table.size() + 1, [&](const MountinfoEntry& entry) -> std::optional<MountinfoEntry> {
        for (const MountinfoEntry& candidate : table)
            if (candidate.mountId == entry.parentId) return candidate;
        return std::nullopt;
    });
}

std::optional<bool> mountPointIsDirectory(const RootDir& root, const MountinfoEntry& mount) {
    UniqueFd fd = openMountPoint(root, mount);
    struct statx info {};
    if (fd.get() < 0 || ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &info) != 0 ||
        !(info.stx_mask & STATX_TYPE))
        return std::nullopt;
    return S_ISDIR(info.stx_mode);
}

MountCapacity readMountCapacity(const RootDir& root, const MountinfoEntry& mount, bool tableIsLive) {
    MountCapacity result;
    // A recorded tree keeps the capacities measured when it was made; measuring its own files
    // would give the capacity of whatever disk holds the recording.
    if (!tableIsLive && root.fd() >= 0 && ::faccessat(root.fd(), kRecordingDirectory, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto text = root.readFile(kRecordedCapacitiesPath))
            result.capacity = parsers::findRecordedCapacity(*text, mount.mountId);
        return result;
    }
    UniqueFd fd = openMountPoint(root, mount);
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
    if (measured) {
        result.capacity = capacity;
        root.noteCapacity(mount.mountId, capacity);
    }
    return result;
}

// Each mount point once, at its first place in the table, standing for the mount on top. Hidden
// with NSVolumeEnumerationSkipHiddenVolumes: the pseudo file systems, mount points that are not
// directories (files bind-mounted over files: a container's resolv.conf, hostname, secrets), and
// further views of a file system already listed (bind mounts, other subvolumes of one btrfs).
// Of the views of one file system the one at "/" is kept, else the one with the shortest mount
// point (the first of equal length), passing over views that are not directories. Whether a view
// is a directory is asked only of mounts that may be reached (mayBlockOnTheWay), only as far as
// the choice needs, and never of "/"; one that may not be reached counts as a directory.
std::uint64_t LinuxFoundation::newInstanceNumber() {
    return lastInstanceNumber.fetch_add(1, std::memory_order_relaxed) + 1;
}

LinuxFoundation::~LinuxFoundation() {
    if (tListing.owner == instance_) dropListing();
}

std::optional<std::vector<std::string>> LinuxFoundation::mountedVolumeURLs(const std::vector<std::string>&,
                                                                           std::uint64_t options) {
    dropListing();
    UniqueFd tableFd(root_.open(kMountTable, O_RDONLY));
    std::string table;
    if (tableFd.get() < 0 || !readAll(tableFd.get(), table)) return std::nullopt;
    struct statfs tableFs {};
    if (::fstatfs(tableFd.get(), &tableFs) != 0 || tableFs.f_type != PROC_SUPER_MAGIC) tableFd.reset();
    const std::vector<MountinfoEntry> mounts = parseMountinfo(table);

    std::vector<std::size_t> visible;  // indices into mounts, in the order of first appearance
    std::unordered_map<std::string_view, std::size_t> byMountPoint;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        auto [it, fresh] = byMountPoint.try_emplace(mounts[i].mountPoint, visible.size());
        if (fresh) visible.push_back(i);
        else visible[it->second] = i;
    }

    auto isDirectoryView = [&](const MountinfoEntry& mount) {
        return mount.mountPoint == "/" || mayBlockOnTheWay(mounts, mount) ||
               mountPointIsDirectory(root_, mount).value_or(true);
    };
    std::vector<bool> hidden(visible.size(), false);
    if (options & NSVolumeEnumerationSkipHiddenVolumes) {
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> views;  // device -> positions in visible
        for (std::size_t v = 0; v < visible.size(); ++v) {
            const MountinfoEntry& mount = mounts[visible[v]];
            if (isHiddenType(mount.fsType)) {
                hidden[v] = true;
                continue;
            }
            views[(std::uint64_t{mount.major} << 32) | mount.minor].push_back(v);
        }
        for (auto& [device, positions] : views) {
            std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
                const std::string& pa = mounts[visible[a]].mountPoint;
                const std::string& pb = mounts[visible[b]].mountPoint;
                if ((pa == "/") != (pb == "/")) return pa == "/";
                return pa.size() < pb.size();
            });
            bool kept = false;
            for (std::size_t v : positions) {
                if (!kept && isDirectoryView(mounts[visible[v]])) kept = true;
                else hidden[v] = true;
            }
        }
    }

    std::vector<std::string> urls;
    urls.reserve(visible.size());
    for (std::size_t v = 0; v < visible.size(); ++v)
        if (!hidden[v]) urls.push_back(volumeURL(mounts[visible[v]].mountPoint));
    if (!urls.empty()) {
        tListing.owner = instance_;
        tListing.tableFd = std::move(tableFd);
        tListing.table = std::move(table);
        tListing.remaining = urls.size();
    }
    return urls;
}

// Only the requested keys the volume has are answered. What may never answer (mayBlockOnTheWay)
// is told from the mount table and answered from it alone, without capacities. A network volume
// gets a remount location. A volume whose mount is gone by the time its capacity is read is
// absent, as an unmounted volume's URL is.
PropertyListValue LinuxFoundation::resourceValuesForKeys(const std::string& url, const std::vector<std::string>& keys) {
    auto mountPoint = mountPointOfURL(url);
    if (!mountPoint) return {};
    // The listing's table and labels when this backend's listing on this thread left them and
    // the table still holds; else read afresh for this volume alone.
    const bool listed = tListing.owner == instance_ && tListing.remaining > 0;
    // The last volume of the listing drops what it left, once this answer is built (or not).
    struct Release {
        bool listed;
        ~Release() {
            if (listed && --tListing.remaining == 0) dropListing();
        }
    } release{listed};
    if (listed && tListing.tableFd.get() >= 0 && !tableUnchanged(tListing.tableFd.get())) tListing.tableFd.reset();
    std::string ownTable;
    if ((!listed || tListing.tableFd.get() < 0) && !root_.readFile(kMountTable, ownTable)) return {};
    const std::string& table = listed && tListing.tableFd.get() >= 0 ? tListing.table : ownTable;
    std::optional<std::vector<UdevLabel>> ownLabels;
    auto labels = [&]() -> const std::vector<UdevLabel>& {
        std::optional<std::vector<UdevLabel>>& found = listed ? tListing.labels : ownLabels;
        if (!found) found = udevLabels(root_);
        return *found;
    };
    auto mount = findMountinfoEntry(table, *mountPoint);
    if (!mount) return {};
    const auto scheme = networkScheme(mount->fsType);

    std::optional<struct statvfs> capacity;
    const bool wantsCapacity = std::any_of(keys.begin(), keys.end(), [](const std::string& key) {
        return key == NSURLVolumeTotalCapacityKey || key == NSURLVolumeAvailableCapacityKey ||
               key == KZURLVolumeUsedCapacityKey;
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
            // Loop and network block devices are not probed: their reads go to a backing file or a
            // server that may never answer, where the mounted file system's own calls need not.
            const BlockDevice& d = blockDevice();
            const bool mayProbe = !d.loop && !d.name.starts_with("nbd");
            std::string name;
            if (auto label = labelOf(labels(), d.name)) name = std::move(*label);
            else if (auto probed = mayProbe ? superblockLabel(root_, d.name, mount->fsType) : std::nullopt)
                name = std::move(*probed);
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
        } else if (key == KZURLVolumeUsedCapacityKey) {
            // df's "Used": the blocks not free, so the superuser's reserve is not counted.
            if (capacity) {
                const std::uint64_t used = capacity->f_bfree < capacity->f_blocks ? capacity->f_blocks - capacity->f_bfree : 0;
                values.emplace_back(key, PropertyListValue::number(Number::uint64(saturatingProduct(used, capacity->f_frsize))));
            }
        }
    }
    return PropertyListValue::dictionary(std::move(values));
}

}  // namespace kz::platform::linux_backend
