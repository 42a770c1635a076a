#pragma once

// Parsers for the memory figures of /proc/meminfo, the swap-out count of /proc/vmstat and the
// memory a zram device uses (/sys/block/zram*/mm_stat).

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// The /proc/meminfo figures the VM statistics are built from, in kB as the file gives them.
struct MeminfoFigures {
    std::uint64_t memFree = 0;
    std::uint64_t activeAnon = 0, inactiveAnon = 0;
    std::uint64_t activeFile = 0, inactiveFile = 0;
    std::uint64_t unevictable = 0;
    std::uint64_t sUnreclaim = 0;
    std::uint64_t kernelStack = 0;
    std::uint64_t pageTables = 0;
    std::uint64_t zswap = 0;  // 0 when the kernel has no zswap (no "Zswap:" line)
    // Lines not every kernel prints (MemAvailable since 3.14): absent without their line.
    std::optional<std::uint64_t> memAvailable, swapTotal, swapFree;
};

// Absent when any required line is missing, repeated or malformed (a value that is not a
// decimal, a unit other than kB, a truncated line). Lines of other keys are not examined.
std::optional<MeminfoFigures> parseMeminfo(std::string_view text);

// The "MemTotal:" line in bytes (the kernel prints KiB, "kB"). Absent when the line is missing,
// malformed, in another unit, or too large for 64 bits once in bytes.
std::optional<std::uint64_t> parseMemTotalBytes(std::string_view procMeminfo);

// The value of one "key value" line of /proc/vmstat; absent when the key is missing, repeated
// or its value is not a decimal that fits 64 bits.
std::optional<std::uint64_t> parseVmstatField(std::string_view text, std::string_view key);

// mem_used_total of a zram device's mm_stat, in bytes: the third of its blank-separated decimal
// fields (orig_data_size, compr_data_size, mem_used_total, ...). Absent when the line has fewer
// than three fields or one of the first three is not a decimal that fits 64 bits.
std::optional<std::uint64_t> parseZramMemUsed(std::string_view mmStat);

}  // namespace kz::platform::linux_backend::parsers
