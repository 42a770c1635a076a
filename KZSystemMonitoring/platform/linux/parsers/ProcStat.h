#pragma once

// Parsers for the per-CPU lines of /proc/stat and for sysfs CPU lists ("0-3,8,10-11").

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

// A sysfs CPU list ("0-3,8,10-11", trailing line end allowed): the number of CPUs it names and
// the rank of each CPU in it. Absent when malformed, empty, unordered or with more ranges than
// fit.
class CpuList {
public:
    static constexpr int kMaxRanges = 64;

    std::uint32_t count() const { return count_; }
    // "0-N" or "0": every CPU's rank is its number.
    bool isFromZeroWithoutGaps() const { return rangeCount_ == 1 && ranges_[0].first == 0; }
    // The 0-based position of cpu in the list, or absent when the list does not name it.
    std::optional<std::uint32_t> rank(std::uint32_t cpu) const;

    friend std::optional<CpuList> parseCpuList(std::string_view text);

private:
    struct Range {
        std::uint32_t first, last;
    };
    Range ranges_[kMaxRanges]{};
    int rangeCount_ = 0;
    std::uint32_t count_ = 0;
};

std::optional<CpuList> parseCpuList(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
