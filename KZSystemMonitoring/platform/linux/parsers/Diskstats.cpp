/*
 * Reads one /proc/diskstats line from left to right. skipBlanks and takeDecimal shorten the same
 * local view, so the order of the calls is the order of the columns. The counters are first
 * collected by position and copied to named fields only after the whole line has passed.
 */
#include "platform/linux/parsers/Diskstats.h"

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {

std::optional<DiskstatsLine> parseDiskstatsLine(std::string_view line) {
    DiskstatsLine out;
    skipBlanks(line);
    auto major = takeDecimal(line);
    skipBlanks(line);
    auto minor = takeDecimal(line);
    if (!major || !minor || *major > UINT32_MAX || *minor > UINT32_MAX) return std::nullopt;
    out.major = static_cast<std::uint32_t>(*major);
    out.minor = static_cast<std::uint32_t>(*minor);
    skipBlanks(line);
    std::size_t n = 0;
    while (n < line.size() && !isBlank(line[n])) ++n;
    if (n == 0) return std::nullopt;
    out.name = line.substr(0, n);
    line.remove_prefix(n);
    std::uint64_t column[11];
    for (auto& value : column) {
        const std::size_t before = line.size();
        skipBlanks(line);
        auto v = takeDecimal(line);
        if (!v || line.size() == before) return std::nullopt;  // a column needs its blank and digits
        value = *v;
    }
    // Later columns (discards, flushes) must at least be numbers separated by blanks.
    while (true) {
        const std::size_t before = line.size();
        skipBlanks(line);
        if (line.empty()) break;
        // The size check requires a blank before each further number, so a counter followed
        // directly by a letter, as in "12x", fails the line.
        if (line.size() == before || !takeDecimal(line)) return std::nullopt;
    }
    // The indexes passed over are merged requests (1 and 5), requests in flight (8) and weighted
    // time (10).
    out.reads = column[0];
    out.readSectors = column[2];
    out.readMilliseconds = column[3];
    out.writes = column[4];
    out.writeSectors = column[6];
    out.writeMilliseconds = column[7];
    out.ioMilliseconds = column[9];
    return out;
}

}  // namespace kz::platform::linux_backend::parsers
