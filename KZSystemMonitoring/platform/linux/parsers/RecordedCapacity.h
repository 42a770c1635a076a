#pragma once

// File-system capacities kept beside a recorded tree (statvfs is a call, not a file read, so a
// replay can't measure them): one line per mount, "mountId bsize frsize blocks bfree bavail
// files ffree favail flag namemax" in decimal.

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// The line written for one mount, ending in a line feed.
std::string recordedCapacityLine(std::uint64_t mountId, const struct statvfs& capacity);

// The capacity recorded for the mount id; absent when no whole, sound line names it (a value
// that doesn't fit its field is not sound). The last line for an id wins.
std::optional<struct statvfs> findRecordedCapacity(std::string_view text, std::uint64_t mountId);

}  // namespace kz::platform::linux_backend::parsers
