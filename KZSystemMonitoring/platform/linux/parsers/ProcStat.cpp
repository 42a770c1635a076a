#include "platform/linux/parsers/ProcStat.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend::parsers {
namespace {

constexpr int kKnownColumns = 10;  // user .. guest_nice

// The columns after the index, one character at a time: a blank run (starting with a space or a
// tab) before each decimal, every decimal fitting 64 bits. The first ten values go to values;
// read counts them all.
bool columnsByCharacter(std::string_view text, std::uint64_t (&values)[kKnownColumns], int& read) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        if (*p != ' ' && *p != '\t') return false;
        while (p != end && isBlank(*p)) ++p;
        if (p == end) break;
        if (!isDigit(*p)) return false;
        std::uint64_t value = 0;
        const char* const start = p;
        for (; p != end && p - start < 19 && isDigit(*p); ++p) value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        for (; p != end && isDigit(*p); ++p) {
            const auto digit = static_cast<std::uint64_t>(*p - '0');
            if (value > (UINT64_MAX - digit) / 10) return false;
            value = value * 10 + digit;
        }
        if (read < kKnownColumns) values[read] = value;
        ++read;
    }
    return true;
}

#if defined(__SSE2__)
// The same columns found in two steps, for lines of the size the kernel writes: every byte is
// classified sixteen at a time, the digit runs' bounds taken from the masks, then each run
// converted on its own, eight digits at a time. A character loop mispredicts the end of every
// run and chains each column's start to the previous one's end; here neither happens. Lines of
// digits, spaces and tabs only take this way; any other byte (a CR, garbage) sends the line to
// the character loop, which has the final word on it.
constexpr std::size_t kMinMaskedLine = 16, kMaxMaskedLine = 64;

// Bit i tells byte i of the line.
struct ByteClasses {
    std::uint64_t digits = 0, separators = 0;
};

// The line's bytes in four loads of sixteen, each moved back to end within the line where it
// would pass its end (overlapping the one before it), so nothing past the line is read.
ByteClasses classify(std::string_view line) {
    ByteClasses c;
    const std::size_t size = line.size();
    for (std::size_t at = 0; at < kMaxMaskedLine; at += 16) {
        const std::size_t from = at + 16 <= size ? at : size - 16;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + from));
        // One signed compare finds '0' to '9': shifted down by '0' + 128, they are the ten lowest values.
        const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('0' + 128))),
                                             _mm_set1_epi8(static_cast<char>(-128 + 10)));
        const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        // A load moved back repeats bytes already told: its bits from byte at on are kept, and
        // none of a load that starts past the end.
        const std::uint64_t keep = at < size ? 0xFFFF : 0;
        const auto bits = [&](__m128i m) {
            return ((std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} >> (at - from)) & keep) << at;
        };
        c.digits |= bits(digit);
        c.separators |= bits(separator);
    }
    return c;
}

// Eight digit values (0 to 9), the first in the lowest byte, as a number.
std::uint64_t eightDigits(std::uint64_t w) {
    w = w * 10 + (w >> 8);  // pairs in the even bytes
    return (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

std::uint64_t load64(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w ^ 0x3030303030303030ull;  // '0' to '9' become 0 to 9, byte by byte
}

// The run of n digits ending at line[end]: n <= 16 with at least 8 (n <= 8) or 16 bytes of the
// line before end is converted from whole words; any other run through takeDecimal. False beyond
// 64 bits.
bool columnValue(std::string_view line, std::size_t end, std::size_t n, std::uint64_t& value) {
    const char* const p = line.data() + end;
    // The bytes before the run (blanks, the previous run) are masked off: they read as leading zeros.
    if (n <= 8 && end >= 8) {
        value = eightDigits(load64(p - 8) & (~0ull << (8 * (8 - n))));
        return true;
    }
    if (n <= 16 && end >= 16) {
        value = eightDigits(load64(p - 16) & (~0ull << (8 * (16 - n)))) * 100000000u + eightDigits(load64(p - 8));
        return true;
    }
    std::string_view digits = line.substr(end - n, n);
    const auto parsed = takeDecimal(digits);
    value = parsed.value_or(0);
    return parsed.has_value();
}

// The columns of line from offset on (past the index), kMinMaskedLine to kMaxMaskedLine bytes;
// false for a malformed line, as columnsByCharacter. With only digits and separators after the
// index, every blank run starts with a separator and the byte after the index is one.
bool columnsByMask(std::string_view line, std::size_t offset, std::uint64_t (&values)[kKnownColumns], int& read) {
    const std::size_t size = line.size();
    const ByteClasses c = classify(line);
    const std::uint64_t inLine = size == 64 ? ~0ull : (1ull << size) - 1;
    // An index that fills the whole line leaves no column (and no bit below it to clear).
    const std::uint64_t columns = offset >= 64 ? 0 : inLine & ~((1ull << offset) - 1);
    const std::uint64_t digits = c.digits & columns;
    if ((digits | (c.separators & columns)) != columns) return columnsByCharacter(line.substr(offset), values, read);
    int runs = 0;
    for (std::uint64_t starts = digits & ~(digits << 1); starts != 0; starts &= starts - 1, ++runs) {
        const auto start = static_cast<unsigned>(__builtin_ctzll(starts));
        // The run's length: the digits from its start on, up to the first byte that is none.
        const auto n = static_cast<std::size_t>(__builtin_ctzll(~(digits >> start)));
        std::uint64_t value;
        if (!columnValue(line, start + n, n, value)) return false;
        if (runs < kKnownColumns) values[runs] = value;
    }
    read = runs;
    return true;
}
#endif

}  // namespace

bool isCpuLine(std::string_view line) {
    return line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9';
}

std::optional<CpuLine> parseCpuLine(std::string_view line) {
    if (!isCpuLine(line)) return std::nullopt;
    [[maybe_unused]] const std::string_view full = line;
    line.remove_prefix(3);
    auto index = takeDecimal(line);
    if (!index || *index > UINT32_MAX) return std::nullopt;
    CpuLine cpu;
    cpu.cpu = static_cast<std::uint32_t>(*index);
    // This line is parsed for every CPU on every sample.
    std::uint64_t values[kKnownColumns] = {};
    int read = 0;
#if defined(__SSE2__)
    const std::size_t offset = full.size() - line.size();
    const bool ok = full.size() >= kMinMaskedLine && full.size() <= kMaxMaskedLine ? columnsByMask(full, offset, values, read)
                                                                                  : columnsByCharacter(line, values, read);
#else
    const bool ok = columnsByCharacter(line, values, read);
#endif
    if (!ok || read < 4) return std::nullopt;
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
