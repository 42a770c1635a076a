#include "platform/linux/parsers/ProcStat.h"

#include <bit>
#include <cstring>
#include <limits>

#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend::parsers {

bool isCpuLine(std::string_view line) {
    return line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9';
}

namespace {

// The value of the digits (up to eight) at p, which is a digit, advancing p past them: eight
// bytes at once where the line has them, as the character loop costs about as much as the
// kernel's read of the file. The caller's loop takes any further digits.
std::uint64_t leadingDigits(const char*& p, const char* end) {
    if constexpr (std::endian::native != std::endian::little) {
        return 0;
    } else {
        if (end - p < 8) return 0;
        constexpr std::uint64_t zeros = 0x3030303030303030, highNibbles = 0xF0F0F0F0F0F0F0F0;
        std::uint64_t chunk;
        std::memcpy(&chunk, p, sizeof chunk);
        // A byte outside '0'..'9' has a high nibble other than 3, or one that adding 6 moves.
        // Carries only go towards later bytes, so the first such byte is found exactly.
        const std::uint64_t other = ((chunk & highNibbles) ^ zeros) | (((chunk + 0x0606060606060606) & highNibbles) ^ zeros);
        const int length = other == 0 ? 8 : std::countr_zero(other) / 8;
        // The digits moved to the top bytes, leading zero bytes below, then combined pairwise.
        std::uint64_t v = (chunk - zeros) << (8 * (8 - length));
        v = v * 10 + (v >> 8);
        v = (((v & 0x000000FF000000FF) * (100 + (1000000ull << 32))) +
             (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32)))) >> 32;
        p += length;
        return v;
    }
}

}  // namespace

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
        const char* const start = p;
        std::uint64_t value = leadingDigits(p, end);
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
