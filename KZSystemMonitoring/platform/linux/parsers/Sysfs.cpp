/*
 * Turns the short texts of sysfs into numbers: surrounding blanks are trimmed, a sign or suffix is
 * peeled off, and parseDecimal judges the digits left. Each range check comes before the
 * arithmetic or cast that could overflow.
 */
#include "platform/linux/parsers/Sysfs.h"

#include <algorithm>
#include <limits>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
std::optional<std::uint64_t> parseUnsigned(std::string_view text) { return parseDecimal(trim(text)); }

std::optional<std::int64_t> parseSigned(std::string_view text) {
    text = trim(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    auto magnitude = parseDecimal(text);
    if (!magnitude) return std::nullopt;
    constexpr auto maxMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: 9223372036854775808 is accepted after a minus and
    // refused without one.
    if (*magnitude > maxMagnitude + (negative ? 1u : 0u)) return std::nullopt;
    // That one magnitude does not fit in int64_t, so the minimum is returned directly instead of
    // negating a cast.
    if (negative) return *magnitude == maxMagnitude + 1 ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::vector<std::uint32_t>> parseCpuList(std::string_view text) {
    std::vector<std::uint32_t> cpus;
    const bool ok = forEachCpuRange(text, [&](std::uint32_t first, std::uint32_t last) {
        for (auto cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
        return true;
    });
    if (!ok) return std::nullopt;
    // Ranges may overlap or come in any order, and unique drops only neighbours: "2-3,0-2"
    // collects 2,3,0,1,2, which sorting and unique turn into 0,1,2,3.
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::optional<std::uint64_t> parseCacheSize(std::string_view text) {
    text = trim(text);
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': unit = 1ull << 10; break;
            case 'M': unit = 1ull << 20; break;
            case 'G': unit = 1ull << 30; break;
            default: break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    auto value = parseDecimal(text);
    // Dividing the limit by the unit tests the product before it can wrap; "32K" passes and gives
    // 32 * 1024 = 32768.
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
    return *value * unit;
}

}  // namespace kz::platform::linux_backend::parsers
