/*
 * Reads the load average, swap areas and CPU clocks out of their proc and sysfs texts. The
 * line-based parsers cut a line with takeLine and then consume it field by field with takeField,
 * so the order of those calls is the order of the columns. Numbers go through strict helpers that
 * refuse a partly numeric field. How much a bad field costs differs: a load figure fails the whole
 * result, while a bad swap line or processor block is only skipped.
 */
#include "platform/linux/parsers/SystemFacts.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/linux/parsers/CpuInfo.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {

namespace {

// The next blank-separated field of a line.
std::string_view takeField(std::string_view& line) {
    while (!line.empty() && isOneOf(kFieldBlanks, line.front())) line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && !isOneOf(kFieldBlanks, line[end])) ++end;
    // A line with nothing left gives an empty field, which parsePlainDecimal and parseInt32
    // refuse, so a missing column needs no check of its own.
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

// Digits with at most one decimal point, nothing else (no sign, exponent, "nan" or "inf"), as
// the kernel prints these figures.
std::optional<double> parsePlainDecimal(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    bool digit = false, point = false;
    for (char c : text) {
        if (isDigit(c)) digit = true;
        else if (c == '.' && !point) point = true;
        else return std::nullopt;
    }
    // A lone "." gets through the loop, so at least one digit is required separately.
    if (!digit) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
    std::int32_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<LoadavgFigures> parseLoadavg(std::string_view text) {
    std::string_view line = takeLine(text);
    LoadavgFigures out;
    double* figures[] = {&out.one, &out.five, &out.fifteen};
    for (double* figure : figures) {
        auto value = parsePlainDecimal(takeField(line));
        if (!value) return std::nullopt;
        *figure = *value;
    }
    std::string_view tasks = takeField(line);
    const auto slash = tasks.find('/');
    // Both counts are set together or not at all: "1/180" gives 1 and 180, while "1/x" leaves both
    // absent and keeps the load figures.
    if (slash != std::string_view::npos) {
        auto runnable = parseDecimal(tasks.substr(0, slash));
        auto total = parseDecimal(tasks.substr(slash + 1));
        // The running count includes this reader, so it is never above the total.
        if (runnable && total && *runnable <= *total) {
            out.runnable = runnable;
            out.total = total;
        }
    }
    return out;
}

std::optional<std::string> decodeOctalEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // An escape takes four bytes, the backslash and three digits; checking that they remain
        // keeps text[i + k] in bounds.
        if (text.size() - i < 4) return std::nullopt;
        int value = 0;
        for (std::size_t k = 1; k <= 3; ++k) {
            const char c = text[i + k];
            if (c < '0' || c > '7') return std::nullopt;
            value = value * 8 + (c - '0');
        }
        // Three octal digits reach 511 (\777), more than a byte holds. \040 gives 4 * 8 + 0 = 32,
        // a space.
        if (value > 0xff) return std::nullopt;
        out.push_back(static_cast<char>(value));
        // Skips the three digits; the loop's own increment steps past the backslash.
        i += 3;
    }
    return out;
}

std::optional<std::vector<SwapsLine>> parseSwaps(std::string_view text) {
    // This call also consumes the header, so the loop below starts at the first swap area.
    if (!takeLine(text).starts_with("Filename")) return std::nullopt;
    std::vector<SwapsLine> out;
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        auto path = decodeOctalEscapes(takeField(line));
        const std::string_view kind = takeField(line);
        auto size = parseDecimal(takeField(line));
        auto used = parseDecimal(takeField(line));
        // Swap priorities can be negative, so this column needs the signed parser.
        auto priority = parseInt32(takeField(line));
        // The last test refuses a line with anything after the fifth column.
        if (!path || path->empty() || kind.empty() || !size || !used || !priority || !trim(line).empty()) continue;
        out.push_back({std::move(*path), std::string(kind), *size, *used, *priority});
    }
    return out;
}

std::optional<std::uint64_t> parseKilohertz(std::string_view text) {
    auto value = parseDecimal(trim(text));
    // Zero is refused as no real clock, and the limit is divided first so that the multiplication
    // cannot wrap.
    if (!value || *value == 0 || *value > std::numeric_limits<std::uint64_t>::max() / 1000) return std::nullopt;
    return *value * 1000;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> parseCpuInfoMegahertz(std::string_view text) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    // One block per processor, separated by an empty line.
    while (!text.empty()) {
        const auto end = text.find("\n\n");
        std::string_view block = text.substr(0, end);
        // The last block may have no empty line after it; then the whole rest is consumed, which
        // ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
        auto number = cpuInfoField(block, "processor");
        auto megahertz = cpuInfoField(block, "cpu MHz");
        if (!number || !megahertz) continue;
        auto cpu = parseDecimal(*number);
        auto value = parsePlainDecimal(*megahertz);
        // The upper bound keeps the product at or below 1e15, well within what llround can return.
        if (!cpu || *cpu > std::numeric_limits<std::uint32_t>::max() || !value || *value <= 0 || *value > 1e9) continue;
        // Rounded, not truncated, since the product may land just below a whole number: 2400.125
        // MHz becomes 2400125000 Hz.
        out.emplace_back(static_cast<std::uint32_t>(*cpu), static_cast<std::uint64_t>(std::llround(*value * 1e6)));
    }
    return out;
}

}  // namespace kz::platform::linux_backend::parsers
