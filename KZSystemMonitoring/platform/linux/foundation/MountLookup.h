#pragma once

// What the volume properties may ask of a mount, decided from the mount table before anything
// reaches the file system, and the calls that do reach it (MountLookup.cpp).

#include <sys/statvfs.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/parsers/Mountinfo.h"
#include "platform/linux/parsers/RecordedCapacity.h"

namespace kz::platform::linux_backend {

using parsers::MountinfoEntry;

// The URL scheme of a network file system's remount location ("nfs", "smb", "sftp", ...), or
// absent for a file system that is not one.
std::optional<std::string_view> networkScheme(std::string_view fsType);

// File systems a call may wait on for ever, told by type: network file systems (their server
// may be gone), automount points (reaching one mounts what it stands for) and FUSE file systems
// (fuse, fuse.*, fuseblk: their daemon may stop answering).
bool mayNeverAnswer(const MountinfoEntry& mount);

// How far the volume properties may reach a mount, decided from the mount table alone:
//   Direct        its mount point is opened and measured on the caller's thread;
//   WithDeadline  its statfs is answered by a local daemon (fuseblk, FUSE pools such as mergerfs):
//                 opened on the caller's thread (no request reaches the daemon: the path runs
//                 only through Direct mounts, and the checks use cached attributes), measured
//                 by a worker the caller waits for until a deadline (DeadlineCapacity.h);
//   TableOnly     never reached: a network file system, an automount point, a mount whose path
//                 runs through any mount that is not Direct (walking it is a call into that one),
//                 a stacking file system (overlay) with a layer on a TableOnly mount.
// An overlay takes the worst reach of the mounts holding its layers (lowerdir, upperdir, workdir
// in its super options, each path resolved to a mount by the table: the longest mount point it
// lies below); a layer that resolves to the overlay itself (a container's root, whose layers
// live in the host's namespace) tells nothing and is passed over. Stacked overlays are followed
// 8 deep, a hostile table's loops end.
enum class MountReach { Direct, WithDeadline, TableOnly };

// One table's reaches, each mount's worked out once (a listing asks of every mount).
class MountReachResolver {
public:
    explicit MountReachResolver(const std::vector<MountinfoEntry>& table);
    // The reach of table[index].
    MountReach reachOf(std::size_t index);
    // The reach of a mount found in the table by its id (absent from it: TableOnly).
    MountReach reachOf(const MountinfoEntry& mount);

private:
    MountReach computed(std::size_t index, int layerDepth);
    MountReach layersReach(std::size_t index, int layerDepth);
    std::optional<std::size_t> parentOf(std::size_t index) const;
    std::optional<std::size_t> holderOf(std::string_view path, std::size_t except) const;

    const std::vector<MountinfoEntry>& table_;
    std::unordered_map<std::uint64_t, std::size_t> byId_;  // the first entry of each id
    std::vector<std::optional<MountReach>> memo_;
    std::vector<bool> inProgress_;
};

// The same for one mount: true when its reach is not Direct.
bool mayBlockOnTheWay(std::string_view table, const MountinfoEntry& mount);
bool mayBlockOnTheWay(const std::vector<MountinfoEntry>& table, const MountinfoEntry& mount);

// The layer paths an overlay's super options name (lowerdir, lowerdir+, datadir+, upperdir,
// workdir), decoded; empty for other file systems.
std::vector<std::string> overlayLayers(const MountinfoEntry& mount);

// Whether what is mounted at the mount point below the root is a directory (a file bind-mounted
// over a file is not); absent when it can't be opened without symbolic links. Reaches the mount:
// only for one whose reach is Direct.
std::optional<bool> mountPointIsDirectory(const RootDir& root, const MountinfoEntry& mount);

// A tree made by a recording holds this directory; its capacities file is read in place of
// statvfs (see parsers/RecordedCapacity.h).
inline constexpr const char* kRecordingDirectory = "recording";
inline constexpr const char* kRecordedCapacitiesPath = "recording/capacities";

// statvfs of the mount through its mount point below the root, the descriptor held for that call
// alone. When tableIsLive (the table describes the mounts the root's paths reach: the root is
// the live system), the object found must be the mount of that id; if it is not, the mount is
// gone (or hidden) and replaced is set. No capacity when the mount point can't be opened without
// symbolic links or measured. Below a recorded tree, the capacity recorded for the mount's id.
// With reach WithDeadline the statfs is left to a worker and waited for until its deadline;
// never call this for a TableOnly mount.
struct MountCapacity {
    std::optional<struct statvfs> capacity;
    bool replaced = false;
};
MountCapacity readMountCapacity(const RootDir& root, const MountinfoEntry& mount, bool tableIsLive,
                                MountReach reach = MountReach::Direct);

}  // namespace kz::platform::linux_backend
