#pragma once

// The mount table as /proc/<pid>/mountinfo writes it, and the small encodings met around it:
//   36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
// (mount id, parent id, device, root within the file system, mount point, mount options,
// optional fields up to " - ", file-system type, source, super options).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::platform::linux_backend::parsers {

struct MountinfoEntry {
    std::uint64_t mountId = 0;
    std::uint64_t parentId = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;        // decoded
    std::string mountPoint;  // decoded, absolute
    std::string fsType;
    std::string source;      // decoded
    std::string superOptions;  // as written: comma-separated, each value still escaped
};

// The kernel's octal escapes (\040 space, \011 tab, \012 line feed, \134 backslash, any \ooo)
// decoded; a backslash not followed by three octal digits stays as it is. Absent when an escape
// decodes to NUL, which no path can hold.
std::optional<std::string> decodeMountinfoField(std::string_view field);

// One line (without its line feed); absent when malformed: too few fields, no " - " separator,
// a non-numeric id or device, a mount point that is not absolute.
std::optional<MountinfoEntry> parseMountinfoLine(std::string_view line);

// Every well-formed line, in table order; malformed lines are skipped.
std::vector<MountinfoEntry> parseMountinfo(std::string_view text);

// The last entry mounted at mountPoint (the one on top, which hides the others); absent when
// that entry is malformed, though well-formed ones lie beneath it. Only the mount-point field of
// the other lines is decoded.
std::optional<MountinfoEntry> findMountinfoEntry(std::string_view text, std::string_view mountPoint);

// The well-formed entry with that mount id (ids are unique within a table); only the id field of
// the other lines is read.
std::optional<MountinfoEntry> findMountinfoEntryById(std::string_view text, std::uint64_t mountId);

// udev's \xHH escapes in /dev/disk/by-label names decoded ("My\x20Disk" -> "My Disk"); absent
// for an escape that decodes to NUL or to "/".
std::optional<std::string> decodeUdevLabel(std::string_view name);

// A path percent-encoded for a URL: unreserved characters and "/" kept, every other byte %XX.
std::string percentEncodePath(std::string_view path);
// The reverse; absent for a malformed escape or one that decodes to NUL.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
