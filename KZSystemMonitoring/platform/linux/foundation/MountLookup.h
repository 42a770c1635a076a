#pragma once

// What the volume properties may ask of a mount, decided from the mount table before anything
// reaches the file system, and the calls that do reach it (MountLookup.cpp).

#include <sys/statvfs.h>

#include <optional>
#include <string>
#include <string_view>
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
// without a block device (their daemon may never answer). fuseblk has a disk of its own.
bool mayNeverAnswer(const MountinfoEntry& mount);

// True when reaching the mount's path may wait for ever: it, or a mount its path runs through
// (its parents by id in table, the mountinfo text), may never answer.
bool mayBlockOnTheWay(std::string_view table, const MountinfoEntry& mount);
// The same over a parsed table (every entry, overmounted ones included).
bool mayBlockOnTheWay(const std::vector<MountinfoEntry>& table, const MountinfoEntry& mount);

// Whether what is mounted at the mount point below the root is a directory (a file bind-mounted
// over a file is not); absent when it can't be opened without symbolic links. Reaches the mount:
// only for one that mayBlockOnTheWay has cleared.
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
struct MountCapacity {
    std::optional<struct statvfs> capacity;
    bool replaced = false;
};
MountCapacity readMountCapacity(const RootDir& root, const MountinfoEntry& mount, bool tableIsLive);

}  // namespace kz::platform::linux_backend
