#pragma once

// The small scanning helpers every parser shares: the named blank sets, one line iterator, one
// decimal scanner, one hex-digit reader. No locale, no allocation.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// The blank sets, each named for the text it separates. A parser picks the set of its text
// rather than spelling its own.
//
// kBlanks: the white space that separates or ends values in kernel and configuration text (space
// and tab, and the line ends CR and LF a trimmed value may carry). XML's white space is the same
// four characters.
inline constexpr std::string_view kBlanks = " \t\r\n";
// kFieldBlanks: between the fields of one line that takeLine gave (cpuinfo flags, usb.ids entries,
// cgroup mount options), where a CR is part of the last field rather than a separator.
inline constexpr std::string_view kFieldBlanks = " \t";
// kResolverBlanks: between the words of a value of systemd-resolved's link files (DNS=,
// DOMAINS=): isspace without the line feed that ends the line. resolv.conf itself, as glibc
// reads it, separates its words by space and tab only.
inline constexpr std::string_view kResolverBlanks = " \t\r\f\v";

constexpr bool isOneOf(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// One of kBlanks, spelled out: this runs for every character of /proc/stat.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline void skipBlanks(std::string_view& text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
}

// Blanks at both ends removed: sysfs and procfs values end with a line feed.
inline std::string_view trim(std::string_view text) {
    skipBlanks(text);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Blanks at the end removed only.
inline std::string_view trimEnd(std::string_view text) {
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The next line of text (without its line feed), advancing text past it. Looping while text is
// not empty visits every line; a final line feed opens no empty line after it.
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

// Takes a run of decimal digits from the front of text. Absent (text untouched) when there is
// none or the value does not fit 64 bits.
inline std::optional<std::uint64_t> takeDecimal(std::string_view& text) {
    std::size_t i = 0;
    std::uint64_t value = 0;
    // Nineteen digits always fit 64 bits: only the digits after them need the overflow check,
    // which costs more than the digit itself (this loop parses every /proc/stat counter).
    for (; i < text.size() && i < 19 && isDigit(text[i]); ++i) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    while (i < text.size() && isDigit(text[i])) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++i;
    }
    if (i == 0) return std::nullopt;
    text.remove_prefix(i);
    return value;
}

// The whole text as decimal digits (at least one, nothing else, no sign); absent otherwise or on
// overflow.
inline std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    auto value = takeDecimal(text);
    if (!value || !text.empty()) return std::nullopt;
    return value;
}

}  // namespace kz::platform::linux_backend::parsers
