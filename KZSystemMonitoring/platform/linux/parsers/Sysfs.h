#pragma once

// Parsers for the small values sysfs and procfs publish one per file: decimal numbers, CPU range
// lists ("0-3,5,7-8") and cache sizes ("32K"). Each takes the file's text as read (a trailing
// line end is allowed) and returns the value, or absent when the text is not exactly that.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// A cache size as sysfs prints it: a number with an optional K, M or G suffix (powers of 1024);
// a bare number is bytes. Absent on garbage or overflow.
std::optional<std::uint64_t> parseCacheSize(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
