/*
 * Finds one labelled line in procfs text and converts its number, giving absent when the label,
 * the number or its range does not fit. Both parsers get the rest of their line from lineAfter and
 * check the range before they cast or multiply.
 */
#include "platform/linux/parsers/ProcFacts.h"

#include <limits>

#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// The rest of the first line that starts with prefix, or absent.
std::optional<std::string_view> lineAfter(std::string_view text, std::string_view prefix) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed is still examined; text then becomes empty and ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parseBootTime(std::string_view procStat) {
    auto rest = lineAfter(procStat, "btime ");
    if (!rest) return std::nullopt;
    auto seconds = parseUnsigned(*rest);
    if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(*seconds);
}

std::optional<std::uint64_t> parseMemTotalBytes(std::string_view procMeminfo) {
    auto rest = lineAfter(procMeminfo, "MemTotal:");
    if (!rest) return std::nullopt;
    while (!rest->empty() && rest->back() == '\r') rest->remove_suffix(1);
    if (!rest->ends_with(" kB")) return std::nullopt;
    rest->remove_suffix(3);
    auto kib = parseUnsigned(*rest);
    // Compared before multiplying, so the product cannot wrap. 16384 kB gives 16777216 bytes.
    if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *kib * 1024;
}

}  // namespace kz::platform::linux_backend::parsers
