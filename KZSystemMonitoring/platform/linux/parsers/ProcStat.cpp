#include "platform/linux/parsers/ProcStat.h"

#include <limits>

#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend::parsers {

bool isCpuLine(std::string_view line) {
    return line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9';
}

std::optional<CpuLine> parseCpuLine(std::string_view line) {
    if (!isCpuLine(line)) return std::nullopt;
    line.remove_prefix(3);
    auto index = takeDecimal(line);
    if (!index || *index > UINT32_MAX) return std::nullopt;
    CpuLine cpu;
    cpu.cpu = static_cast<std::uint32_t>(*index);
    // A hand-run loop over the columns: this line is parsed for every CPU on every sample, and
    // a scan through takeDecimal's optional per column cost twice the kernel-free floor.
    std::uint64_t values[10] = {};
    int read = 0;
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p != end) {
        // Columns are separated by blanks; the index must be followed by one too.
        if (*p != ' ' && *p != '\t') return std::nullopt;
        while (p != end && isBlank(*p)) ++p;
        if (p == end) break;
        if (!isDigit(*p)) return std::nullopt;
        std::uint64_t value = 0;
        const char* const start = p;
        for (; p != end && p - start < 19 && isDigit(*p); ++p) value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        for (; p != end && isDigit(*p); ++p) {
            const auto digit = static_cast<std::uint64_t>(*p - '0');
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        if (read < 10) values[read] = value;
        ++read;
    }
    if (read < 4) return std::nullopt;
    cpu.user = values[0];
    cpu.nice = values[1];
    cpu.system = values[2];
    cpu.idle = values[3];
    cpu.iowait = values[4];
    cpu.irq = values[5];
    cpu.softirq = values[6];
    cpu.steal = values[7];
    cpu.guest = values[8];
    cpu.guestNice = values[9];
    return cpu;
}

std::optional<std::int64_t> parseBootTime(std::string_view procStat) {
    auto rest = lineAfter(procStat, "btime ");
    if (!rest) return std::nullopt;
    auto seconds = parseUnsigned(*rest);
    if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(*seconds);
}

}  // namespace kz::platform::linux_backend::parsers
