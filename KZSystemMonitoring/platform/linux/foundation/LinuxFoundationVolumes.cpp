// Mounted volumes from the mount table below the root, and their properties: capacities through
// the mount lookup (MountLookup.cpp), flags and labels from the block device (BlockDevice.cpp).

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <unordered_map>

#include "common/PathString.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/foundation/BlockDevice.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/parsers/Mountinfo.h"

namespace kz::platform::linux_backend {

using namespace parsers;

namespace {

constexpr std::string_view kMountTable = "proc/self/mountinfo";
// Hosts of containers keep tens of thousands of mounts at some 150 bytes each: a few MiB.
constexpr std::size_t kMountTableLimit = std::size_t{64} << 20;

// Pseudo and virtual file systems: kernel interfaces and memory-backed scratch space, not
// volumes anyone stores data on. cgroup* covers cgroup and cgroup2. overlay is not here: inside
// a container the root file system is an overlay, and it is the volume users care about.
constexpr std::string_view kHiddenTypes[] = {
    "proc",        "sysfs",      "tmpfs",    "devtmpfs",        "devpts",      "securityfs", "debugfs",
    "tracefs",     "pstore",     "bpf",      "configfs",        "fusectl",     "mqueue",     "hugetlbfs",
    "autofs",      "binfmt_misc", "efivarfs", "rpc_pipefs",      "nsfs",        "ramfs",      "selinuxfs",
    "fuse.portal", "fuse.lxcfs", "fuse.gvfsd-fuse"};

bool isHiddenType(std::string_view fsType) {
    if (fsType.starts_with("cgroup")) return true;
    return std::find(std::begin(kHiddenTypes), std::end(kHiddenTypes), fsType) != std::end(kHiddenTypes);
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

// What a listing reads once for all its volumes, left on the listing's thread for the property
// reads that follow: the mount table and the udev labels. The table is taken only while the
// kernel's change signal on the descriptor it was read from (procfs mountinfo's poll) says no
// mount has come or gone since, and each listed volume takes it once: after the last, or at the
// next listing, it is dropped and its descriptor closed, so nothing outlives the listing.
struct ListingSnapshot {
    std::uint64_t owner = 0;  // the backend instance that listed; 0 for none
    UniqueFd tableFd;         // -1 when the table can't tell a change (not procfs)
    std::string table;
    std::optional<std::vector<MountinfoEntry>> parsed;  // the table parsed, on the first volume that needs it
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

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

std::uint64_t LinuxFoundation::newInstanceNumber() {
    return lastInstanceNumber.fetch_add(1, std::memory_order_relaxed) + 1;
}

LinuxFoundation::~LinuxFoundation() {
    if (tListing.owner == instance_) dropListing();
}

// Each mount point once, at its first place in the table, standing for the mount on top. Hidden
// with NSVolumeEnumerationSkipHiddenVolumes: the pseudo file systems, mount points that are not
// directories (files bind-mounted over files: a container's resolv.conf, hostname, secrets), and
// further views of a file system already listed (bind mounts, other subvolumes of one btrfs).
// Of the views of one file system the one at "/" is kept, else the one with the shortest mount
// point (the first of equal length), passing over views that are not directories. Whether a view
// is a directory is asked only of mounts that may be reached directly (MountReach::Direct), only
// as far as the choice needs, and never of "/"; any other counts as a directory.
std::optional<std::vector<std::string>> LinuxFoundation::mountedVolumeURLs(const std::vector<std::string>&,
                                                                           std::uint64_t options) {
    dropListing();
    UniqueFd tableFd(root_.open(kMountTable, O_RDONLY));
    std::string table;
    if (tableFd.get() < 0 || !readAll(tableFd.get(), table, kMountTableLimit)) return std::nullopt;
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

    MountReachResolver reach(mounts);
    auto isDirectoryView = [&](std::size_t index) {
        const MountinfoEntry& mount = mounts[index];
        return mount.mountPoint == "/" || reach.reachOf(index) != MountReach::Direct ||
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
                if (!kept && isDirectoryView(visible[v])) kept = true;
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

// Only the requested keys the volume has are answered. What may never answer (MountReach::TableOnly)
// is told from the mount table and answered from it alone, without capacities; what a daemon
// answers (WithDeadline) has its capacity only if the daemon answers in time. A network volume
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
    if ((!listed || tListing.tableFd.get() < 0) && !root_.readFile(kMountTable, ownTable, kMountTableLimit)) return {};
    const std::string& table = listed && tListing.tableFd.get() >= 0 ? tListing.table : ownTable;
    std::optional<std::vector<UdevLabel>> ownLabels;
    auto labels = [&]() -> const std::vector<UdevLabel>& {
        std::optional<std::vector<UdevLabel>>& found = listed ? tListing.labels : ownLabels;
        if (!found) found = udevLabels(root_);
        return *found;
    };
    auto mount = findMountinfoEntry(table, *mountPoint);
    if (!mount) return {};
    std::optional<std::vector<MountinfoEntry>> ownParsed;
    std::optional<std::vector<MountinfoEntry>>& parsed = listed && tListing.tableFd.get() >= 0 ? tListing.parsed : ownParsed;
    const auto scheme = networkScheme(mount->fsType);

    std::optional<struct statvfs> capacity;
    const bool wantsCapacity = std::any_of(keys.begin(), keys.end(), [](const std::string& key) {
        return key == NSURLVolumeTotalCapacityKey || key == NSURLVolumeAvailableCapacityKey ||
               key == KZURLVolumeUsedCapacityKey || key == KZURLVolumeTotalInodesKey || key == KZURLVolumeFreeInodesKey;
    });
    const MountReach reach = wantsCapacity ? MountReachResolver(parsed ? *parsed : *(parsed = parseMountinfo(table))).reachOf(*mount)
                                           : MountReach::TableOnly;
    if (reach != MountReach::TableOnly) {
        // Only below the process's own root does the table name the mounts its paths reach.
        MountCapacity read = readMountCapacity(root_, *mount, root_.isLive(), reach);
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
        } else if (key == KZURLVolumeTotalInodesKey || key == KZURLVolumeFreeInodesKey) {
            // Btrfs, FAT and many virtual file systems answer 0 files: they keep no fixed table
            // of inodes, so there is no count to tell. Free above total is no sound reading.
            if (capacity && capacity->f_files > 0 && capacity->f_ffree <= capacity->f_files) {
                const std::uint64_t count = key == KZURLVolumeTotalInodesKey ? capacity->f_files : capacity->f_ffree;
                values.emplace_back(key, PropertyListValue::number(Number::uint64(count)));
            }
        }
    }
    return PropertyListValue::dictionary(std::move(values));
}

}  // namespace kz::platform::linux_backend
