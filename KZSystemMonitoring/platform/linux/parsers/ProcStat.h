#pragma once

// Parsers for /proc/stat: the per-CPU lines and the boot time.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// One "cpuN ..." line, in USER_HZ ticks. Kernels before 2.6.11 lack steal, before 2.6.24 guest
// and before 2.6.33 guest_nice: missing trailing columns read as 0. Columns after guest_nice
// (from kernels yet to come) are ignored.
struct CpuLine {
    std::uint32_t cpu = 0;
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0,
                  guest = 0, guestNice = 0;
};

// True for a per-CPU line ("cpu0 ..."), false for the aggregate "cpu " line and all others.
bool isCpuLine(std::string_view line);

// A per-CPU line without its line end; absent unless it is "cpu" + decimal index followed by at
// least the four columns user, nice, system and idle, every column a decimal that fits 64 bits.
std::optional<CpuLine> parseCpuLine(std::string_view line);

// The "btime" line: seconds since the epoch at which the system booted. Absent when the line is
// missing or its value is not a plain number that fits a signed 64-bit value.
std::optional<std::int64_t> parseBootTime(std::string_view procStat);

}  // namespace kz::platform::linux_backend::parsers
