#pragma once

// Parser for /proc/diskstats.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// One line: "MAJ MIN name reads merged sectors ms writes merged sectors ms inflight io_ms
// weighted_ms [discard... [flush...]]". Sectors are 512-byte units whatever the device's sector
// size. Absent unless the line holds the name and at least the eleven classic counters, each a
// decimal that fits 64 bits, and device numbers that fit 32 bits.
struct DiskstatsLine {
    std::uint32_t major = 0, minor = 0;
    std::string_view name;  // points into the line
    std::uint64_t reads = 0, readSectors = 0, writes = 0, writeSectors = 0, ioMilliseconds = 0;
    std::uint64_t readMilliseconds = 0, writeMilliseconds = 0;  // time spent on completed reads, writes
};
std::optional<DiskstatsLine> parseDiskstatsLine(std::string_view line);

}  // namespace kz::platform::linux_backend::parsers
