#pragma once

// Parsers for the small values sysfs and procfs publish one per file: decimal numbers, CPU range
// lists ("0-3,5,7-8") and cache sizes ("32K"). Each takes the file's text as read (a trailing
// line end is allowed) and returns the value, or absent when the text is not exactly that.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {

// A non-negative decimal integer with optional surrounding blanks; absent on anything else,
// including a sign, a fraction, trailing garbage or a value beyond 64 bits.
std::optional<std::uint64_t> parseUnsigned(std::string_view text);

// A decimal integer that may be negative ("-1" is what sysfs shows for an unknown package id).
std::optional<std::int64_t> parseSigned(std::string_view text);

// A CPU list such as "0-3,5,7-8" as the sorted, distinct CPU numbers. An empty list (a machine
// where no CPU of that kind exists) is an empty vector; a malformed one (reversed range, stray
// characters, an entry that is absurdly large) is absent. Numbers above kMaxCpuNumber are refused
// so that a hostile "0-4294967295" can't make the caller allocate billions of entries.
inline constexpr std::uint32_t kMaxCpuNumber = 65535;
std::optional<std::vector<std::uint32_t>> parseCpuList(std::string_view text);

// The entries of such a list as written, each as visit(first, last) with first <= last <=
// kMaxCpuNumber; false for a malformed list (some entries may have been visited) or when visit
// returns false. For a reader that needs no vector of the CPUs.
template <class Visit>
bool forEachCpuRange(std::string_view text, Visit visit) {
    text = trim(text);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view entry = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return false;  // "0-3,"
        const std::size_t dash = entry.find('-');
        auto first = parseDecimal(entry.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : parseDecimal(entry.substr(dash + 1));
        if (!first || !last || *first > *last || *last > kMaxCpuNumber) return false;
        if (!visit(static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last))) return false;
    }
    return true;
}

// A cache size as sysfs prints it: a number with an optional K, M or G suffix (powers of 1024);
// a bare number is bytes. Absent on garbage or overflow.
std::optional<std::uint64_t> parseCacheSize(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
