// What the volume properties may ask of a mount: told from the mount table before anything
// reaches the file system, then the mount point opened beneath the root for the one call that
// does reach it.

#include "platform/linux/foundation/MountLookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/foundation/DeadlineCapacity.h"

namespace kz::platform::linux_backend {
namespace {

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

MountReach typeReach(std::string_view type) {
    if (networkScheme(type) || type == "autofs") return MountReach::TableOnly;
    if (type == "fuse" || type == "fuseblk" || type.starts_with("fuse.")) return MountReach::WithDeadline;
    return MountReach::Direct;
}

MountReach worse(MountReach a, MountReach b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

// Whether path lies at or below mountPoint, component by component.
bool liesBelow(std::string_view path, std::string_view mountPoint) {
    if (mountPoint == "/") return path.starts_with('/');
    return path.starts_with(mountPoint) && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

constexpr int kLayerDepth = 8;

// The mount point opened with O_PATH beneath the root, without following symbolic links: the
// table's mount points are canonical, so a link on the way means the path now leads elsewhere.
UniqueFd openMountPoint(const RootDir& root, const MountinfoEntry& mount) {
    const std::string relative = mount.mountPoint == "/" ? std::string(".") : mount.mountPoint.substr(1);
    return UniqueFd(root.openBeneath(relative, O_PATH));
}

}  // namespace

std::optional<std::string_view> networkScheme(std::string_view fsType) {
    for (const NetworkType& type : kNetworkTypes)
        if (type.fsType == fsType) return type.scheme;
    return std::nullopt;
}

bool mayNeverAnswer(const MountinfoEntry& mount) { return typeReach(mount.fsType) != MountReach::Direct; }

std::vector<std::string> overlayLayers(const MountinfoEntry& mount) {
    std::vector<std::string> layers;
    if (mount.fsType != "overlay") return layers;
    // The kernel escapes ',' and ':' within a path (as \054, \072), so the raw text splits on
    // them before each piece is decoded; "::" (before data-only layers) leaves an empty piece.
    std::string_view options = mount.superOptions;
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        std::string_view option = options.substr(0, comma);
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
        const std::size_t equals = option.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = option.substr(0, equals);
        std::string_view value = option.substr(equals + 1);
        const bool list = key == "lowerdir" || key == "lowerdir+" || key == "datadir+";
        if (!list && key != "upperdir" && key != "workdir") continue;
        while (!value.empty()) {
            const std::size_t colon = list ? value.find(':') : std::string_view::npos;
            if (auto path = parsers::decodeMountinfoField(value.substr(0, colon)); path && !path->empty())
                layers.push_back(std::move(*path));
            value = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
        }
    }
    return layers;
}

MountReachResolver::MountReachResolver(const std::vector<MountinfoEntry>& table)
    : table_(table), memo_(table.size()), inProgress_(table.size(), false) {
    for (std::size_t i = 0; i < table.size(); ++i) byId_.try_emplace(table[i].mountId, i);
}

MountReach MountReachResolver::reachOf(std::size_t index) {
    return index < table_.size() ? computed(index, kLayerDepth) : MountReach::TableOnly;
}

MountReach MountReachResolver::reachOf(const MountinfoEntry& mount) {
    auto found = byId_.find(mount.mountId);
    return found == byId_.end() ? MountReach::TableOnly : reachOf(found->second);
}

std::optional<std::size_t> MountReachResolver::parentOf(std::size_t index) const {
    const MountinfoEntry& mount = table_[index];
    if (mount.parentId == mount.mountId) return std::nullopt;
    auto found = byId_.find(mount.parentId);
    if (found == byId_.end()) return std::nullopt;
    return found->second;
}

// The mount a path lies in as the table tells it: the longest mount point above it, the one on
// top (last in the table) of those at one point.
std::optional<std::size_t> MountReachResolver::holderOf(std::string_view path, std::size_t except) const {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < table_.size(); ++i) {
        const std::string& point = table_[i].mountPoint;
        if (!liesBelow(path, point)) continue;
        if (!best || point.size() >= table_[*best].mountPoint.size()) best = i;
    }
    if (best && *best == except) return std::nullopt;
    return best;
}

// The mount's own reach and its path's, the parents walked without recursion (a table may
// nest thousands deep) and each remembered; a loop of parents makes every mount on it TableOnly.
MountReach MountReachResolver::computed(std::size_t index, int layerDepth) {
    std::vector<std::size_t> chain;
    std::optional<std::size_t> current = index;
    MountReach above = MountReach::Direct;
    while (current) {
        if (memo_[*current]) {
            above = *memo_[*current];
            break;
        }
        if (inProgress_[*current] || chain.size() > table_.size()) {
            above = MountReach::TableOnly;  // a loop, or a layer of an overlay among its own parents
            break;
        }
        inProgress_[*current] = true;
        chain.push_back(*current);
        current = parentOf(*current);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::size_t i = *it;
        MountReach own = above != MountReach::Direct ? MountReach::TableOnly : typeReach(table_[i].fsType);
        if (own != MountReach::TableOnly) own = worse(own, layersReach(i, layerDepth));
        memo_[i] = own;
        above = own;
    }
    for (std::size_t i : chain) inProgress_[i] = false;
    return *memo_[index];
}

MountReach MountReachResolver::layersReach(std::size_t index, int layerDepth) {
    const std::vector<std::string> layers = overlayLayers(table_[index]);
    if (layers.empty()) return MountReach::Direct;
    if (layerDepth <= 0) return MountReach::TableOnly;
    MountReach reach = MountReach::Direct;
    for (const std::string& layer : layers) {
        // A path the table can't place (not absolute) may be anywhere.
        if (!layer.starts_with('/')) return MountReach::TableOnly;
        if (auto holder = holderOf(layer, index)) {
            // A layer mount is used through the overlay, not walked to: a daemon-answered one
            // keeps its deadline, anything worse makes the overlay TableOnly.
            reach = worse(reach, memo_[*holder] ? *memo_[*holder] : computed(*holder, layerDepth - 1));
            if (reach == MountReach::TableOnly) break;
        }
    }
    return reach;
}

bool mayBlockOnTheWay(std::string_view table, const MountinfoEntry& mount) {
    return mayBlockOnTheWay(parsers::parseMountinfo(table), mount);
}

bool mayBlockOnTheWay(const std::vector<MountinfoEntry>& table, const MountinfoEntry& mount) {
    return MountReachResolver(table).reachOf(mount) != MountReach::Direct;
}

std::optional<bool> mountPointIsDirectory(const RootDir& root, const MountinfoEntry& mount) {
    UniqueFd fd = openMountPoint(root, mount);
    struct statx info {};
    if (fd.get() < 0 || ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &info) != 0 ||
        !(info.stx_mask & STATX_TYPE))
        return std::nullopt;
    return S_ISDIR(info.stx_mode);
}

MountCapacity readMountCapacity(const RootDir& root, const MountinfoEntry& mount, bool tableIsLive, MountReach reach) {
    MountCapacity result;
    // A recorded tree keeps the capacities measured when it was made; measuring its own files
    // would give the capacity of whatever disk holds the recording.
    if (!tableIsLive && root.exists(kRecordingDirectory, false)) {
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
    bool same = true;
    // AT_STATX_DONT_SYNC: answered from cached attributes, never a request to a daemon.
    const bool told = ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) == 0 &&
                      (info.stx_mask & STATX_MNT_ID);
    if (tableIsLive && told) same = info.stx_mnt_id == mount.mountId;
    if (same && reach == MountReach::WithDeadline) {
        // The key is the kernel's own mount id when it told one (the descriptor pins that mount
        // while the worker holds it, so the id is not reused meanwhile), else the table's.
        const CapacityKey key{told ? info.stx_mnt_id : mount.mountId, told ? info.stx_dev_major : mount.major,
                              told ? info.stx_dev_minor : mount.minor};
        result.capacity = measureWithDeadline(std::move(fd), key);
        if (result.capacity) root.noteCapacity(mount.mountId, *result.capacity);
    } else if (same) {
        result.capacity = root.measureCapacity(fd.get(), mount.mountId);
    }
    fd.reset();
    result.replaced = !same;
    return result;
}

}  // namespace kz::platform::linux_backend
