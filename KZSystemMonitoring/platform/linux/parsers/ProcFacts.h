#pragma once

// Parsers for the single facts the hardware names take from procfs: the boot time in /proc/stat
// and the memory total in /proc/meminfo.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// The "btime" line of /proc/stat: seconds since the epoch at which the system booted. Absent
// when the line is missing or its value is not a plain number that fits a signed 64-bit value.
std::optional<std::int64_t> parseBootTime(std::string_view procStat);

// The "MemTotal:" line of /proc/meminfo in bytes (the kernel prints KiB, "kB"). Absent when the
// line is missing, malformed, in another unit, or too large for 64 bits once in bytes.
std::optional<std::uint64_t> parseMemTotalBytes(std::string_view procMeminfo);

}  // namespace kz::platform::linux_backend::parsers
