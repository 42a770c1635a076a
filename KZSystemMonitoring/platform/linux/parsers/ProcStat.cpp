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
    std::uint64_t* columns[] = {&cpu.user, &cpu.nice,    &cpu.system, &cpu.idle,  &cpu.iowait,
                                &cpu.irq,  &cpu.softirq, &cpu.steal,  &cpu.guest, &cpu.guestNice};
    int read = 0;
    for (;;) {
        // Columns are separated by blanks; the index must be followed by one too.
        if (line.empty()) break;
        if (line.front() != ' ' && line.front() != '\t') return std::nullopt;
        skipBlanks(line);
        if (line.empty()) break;
        auto value = takeDecimal(line);
        if (!value) return std::nullopt;
        if (read < 10) *columns[read] = *value;
        ++read;
    }
    if (read < 4) return std::nullopt;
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
