#pragma once

// Finding the mount at a mount point, for the volume properties.

#include <optional>
#include <string>

#include "platform/linux/RootDir.h"
#include "platform/linux/parsers/Mountinfo.h"

namespace kz::platform::linux_backend {

// The mount at mountPoint without reading the mount table, which the kernel prints whole on every
// read (the bulk of a volume's cost): only for the root of a mount of a local disk file system,
// found with statx and statfs. Absent whenever the table is needed: not a mount root (or the
// kernel can't say), a device-less or network file system, or an unknown type. The entry has no
// type and no source; neither is consulted for such a mount.
std::optional<parsers::MountinfoEntry> localDiskMount(const RootDir& root, const std::string& mountPoint);

// localDiskMount, else the top entry of the mount table below the root for that mount point.
std::optional<parsers::MountinfoEntry> mountAt(const RootDir& root, const std::string& mountPoint);

}  // namespace kz::platform::linux_backend
