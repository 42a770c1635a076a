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
    if (*magnitude > maxMagnitude + (negative ? 1u : 0u)) return std::nullopt;
    if (negative) return *magnitude == maxMagnitude + 1 ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::vector<std::uint32_t>> parseCpuList(std::string_view text) {
    text = trim(text);
    std::vector<std::uint32_t> cpus;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view entry = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // "0-3,"
        const std::size_t dash = entry.find('-');
        auto first = parseDecimal(entry.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : parseDecimal(entry.substr(dash + 1));
        if (!first || !last || *first > *last || *last > kMaxCpuNumber) return std::nullopt;
        for (auto cpu = *first; cpu <= *last; ++cpu) cpus.push_back(static_cast<std::uint32_t>(cpu));
    }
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
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
    return *value * unit;
}

}  // namespace kz::platform::linux_backend::parsers
