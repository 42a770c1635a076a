#pragma once

// Text presentation helpers shared by the sections.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Report.h"

namespace kzsysmon {

// How the text report shows an absent value.
inline constexpr std::string_view kAbsent = "(absent)";

// Text that came from the machine (process, volume and disk names can be chosen by anyone) with
// control characters and backslashes escaped, so it can't drive the terminal.
std::string printable(std::string_view text);

// An optional text as JSON (null when absent), and as printable() text (kAbsent when absent).
Json optionalText(const std::optional<std::string>& text);
std::string shown(const std::optional<std::string>& text);

// A JSON document as text; bytes that are not UTF-8 become U+FFFD instead of failing the dump.
std::string jsonText(const Json& value, int indent = -1);

// 1536 -> "1.50 KiB"; exact below 1 KiB.
std::string humanBytes(std::uint64_t bytes);
// A link speed in bit/s in decimal units: 1000000000 -> "1 Gbit/s", 2500000000 -> "2.5 Gbit/s";
// exact below 1000. 0 or less is "unknown".
std::string humanBitRate(std::int64_t bitsPerSecond);
// "1d 02:03:04" style.
std::string humanDuration(std::int64_t seconds);

// "  Label: value" with the labels aligned (both printable()); null prints as absent, strings bare.
void field(std::ostream& out, std::string_view label, const Json& value);
void textField(std::ostream& out, std::string_view label, std::string_view text);
// A byte count: null is absent, else human units with the exact figure.
void bytesField(std::ostream& out, std::string_view label, const Json& value);
// A count, size or frequency where 0 (or no number) means the machine did not tell: "unknown".
void knownNumber(std::ostream& out, std::string_view label, const Json& value, std::string_view unit = "");
void knownBytes(std::ostream& out, std::string_view label, const Json& value);

}  // namespace kzsysmon
