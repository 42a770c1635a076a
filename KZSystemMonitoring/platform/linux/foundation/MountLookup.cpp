// What the volume properties may ask of a mount: told from the mount table before anything
// reaches the file system, then the mount point opened beneath the root for the one call that
// does reach it.

#include "platform/linux/foundation/MountLookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/linux/UniqueFd.h"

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
    const std::string relative = mount.mountPoint == "/" ? std::string(".") : mount.mountPoint.substr(1);
    return UniqueFd(root.openBeneath(relative, O_PATH));
}

}  // namespace

std::optional<std::string_view> networkScheme(std::string_view fsType) {
    for (const NetworkType& type : kNetworkTypes)
        if (type.fsType == fsType) return type.scheme;
    return std::nullopt;
}

bool mayNeverAnswer(const MountinfoEntry& mount) {
    const std::string_view type = mount.fsType;
    return networkScheme(type) || type == "autofs" || type == "fuse" || type.starts_with("fuse.");
}

bool mayBlockOnTheWay(std::string_view table, const MountinfoEntry& mount) {
    const std::size_t steps = static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) + 1;
    return anyOnTheWayMayNeverAnswer(mount, steps, [&](const MountinfoEntry& entry) {
        return parsers::findMountinfoEntryById(table, entry.parentId);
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
    if (tableIsLive && ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) == 0 &&
        (info.stx_mask & STATX_MNT_ID))
        same = info.stx_mnt_id == mount.mountId;
    if (same) result.capacity = root.measureCapacity(fd.get(), mount.mountId);
    fd.reset();
    result.replaced = !same;
    return result;
}

}  // namespace kz::platform::linux_backend
