#pragma once

// Small scanning helpers shared by the /proc parsers: no locale, no allocation.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// Takes a run of decimal digits from the front of text. Absent (text untouched) when there is
// none or the value does not fit 64 bits.
inline std::optional<std::uint64_t> takeDecimal(std::string_view& text) {
    std::size_t i = 0;
    std::uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++i;
    }
    if (i == 0) return std::nullopt;
    text.remove_prefix(i);
    return value;
}

inline void skipBlanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// The next line of text (without its line feed), advancing text past it.
inline std::string_view takeLine(std::string_view& text) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

// The rest of the first line that starts with prefix, or absent.
inline std::optional<std::string_view> lineAfter(std::string_view text, std::string_view prefix) {
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend::parsers
