#pragma once

// Parsers for the system-wide figures of /proc and sysfs beside the usage counters: the load
// average (/proc/loadavg), the swap areas (/proc/swaps), the CPU clock (cpufreq's kHz files and
// /proc/cpuinfo's "cpu MHz"). Each takes the file's text as read and returns the value, or absent
// when the text is not what the kernel writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kz::platform::linux_backend::parsers {

// "0.42 0.30 0.25 1/180 4242": three load figures (non-negative decimals), then running/total
// tasks and the last pid. Absent unless the three figures are sound; a malformed task field
// leaves only the counts absent.
struct LoadavgFigures {
    double one = 0, five = 0, fifteen = 0;
    std::optional<std::uint64_t> runnable, total;
};
std::optional<LoadavgFigures> parseLoadavg(std::string_view text);

// One line of /proc/swaps after its header: path, kind, size and used in KiB, priority.
struct SwapsLine {
    std::string path;  // the kernel's octal escapes (\040 for a space) decoded
    std::string kind;
    std::uint64_t sizeKilobytes = 0, usedKilobytes = 0;
    std::int32_t priority = 0;
};
// Every sound line, in order; a line with a missing or malformed field is left out. Absent when
// the text does not start with the "Filename" header (not /proc/swaps).
std::optional<std::vector<SwapsLine>> parseSwaps(std::string_view text);

// A path as seq_file escapes it: each "\ooo" (three octal digits) is that byte. Absent for a
// backslash that starts no such escape (the kernel escapes the backslash itself).
std::optional<std::string> decodeOctalEscapes(std::string_view text);

// A cpufreq file ("2400000\n", kHz) in hertz; absent for anything but a positive decimal.
std::optional<std::uint64_t> parseKilohertz(std::string_view text);

// (processor number, hertz) for every block of /proc/cpuinfo with both a "processor" number and
// a sound "cpu MHz" figure (a positive decimal), in the file's order.
std::vector<std::pair<std::uint32_t, std::uint64_t>> parseCpuInfoMegahertz(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
