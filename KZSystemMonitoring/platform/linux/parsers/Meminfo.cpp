/*
 * Reads memory figures from /proc/meminfo, /proc/vmstat and a zram device's mm_stat. parseMeminfo
 * is driven by two tables that tie a line's name to a member of MeminfoFigures: faults in the
 * first table's lines fail the whole result, faults in the second only clear their own figure. The
 * other parsers stand alone, each fetching a single number.
 */
#include "platform/linux/parsers/Meminfo.h"

#include <limits>

#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// field is a pointer to member, so one loop can fill any figure. When required is false, a missing
// line leaves the member at its default of 0.
struct Key {
    std::string_view name;
    std::uint64_t MeminfoFigures::*field;
    bool required;
};

// An entry's index is also its bit in the seen mask of parseMeminfo, so the table must not have
// more entries than an unsigned has bits.
constexpr Key kKeys[] = {
    {"MemFree", &MeminfoFigures::memFree, true},
    {"Active(anon)", &MeminfoFigures::activeAnon, true},
    {"Inactive(anon)", &MeminfoFigures::inactiveAnon, true},
    {"Active(file)", &MeminfoFigures::activeFile, true},
    {"Inactive(file)", &MeminfoFigures::inactiveFile, true},
    {"Unevictable", &MeminfoFigures::unevictable, true},
    {"SUnreclaim", &MeminfoFigures::sUnreclaim, true},
    {"KernelStack", &MeminfoFigures::kernelStack, true},
    {"PageTables", &MeminfoFigures::pageTables, true},
    {"Zswap", &MeminfoFigures::zswap, false},
};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The optional figures kept as absent when their line is missing; the same line rules apply.
struct OptionalKey {
    std::string_view name;
    std::optional<std::uint64_t> MeminfoFigures::*field;
};
constexpr OptionalKey kOptionalKeys[] = {
    {"MemAvailable", &MeminfoFigures::memAvailable},
    {"SwapTotal", &MeminfoFigures::swapTotal},
    {"SwapFree", &MeminfoFigures::swapFree},
};
constexpr int kOptionalKeyCount = sizeof kOptionalKeys / sizeof kOptionalKeys[0];

// "   1234 kB" after the colon: the number and its unit, nothing else.
std::optional<std::uint64_t> kilobytes(std::string_view rest) {
    skipBlanks(rest);
    auto value = takeDecimal(rest);
    if (!value) return std::nullopt;
    skipBlanks(rest);
    // The comparison covers all that is left, so a missing unit and extra text after "kB" both
    // fail.
    if (rest != "kB") return std::nullopt;
    return value;
}

}  // namespace

std::optional<MeminfoFigures> parseMeminfo(std::string_view text) {
    MeminfoFigures figures;
    // Each mask holds one bit per table index: seen for kKeys, the other two for kOptionalKeys.
    // spoiled marks optional figures that must end up absent.
    unsigned seen = 0, optionalSeen = 0, spoiled = 0;
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        for (int i = 0; i < kOptionalKeyCount; ++i) {
            if (kOptionalKeys[i].name != name) continue;
            // A malformed or repeated optional line makes that figure unknown, not the others.
            const unsigned bit = 1u << i;
            auto value = kilobytes(line.substr(colon + 1));
            // A repeat leaves the first value in place for now; the loop at the end clears it. Two
            // "SwapFree" lines, index 2, set bit 4 in spoiled.
            if (!value || (optionalSeen & bit)) spoiled |= bit;
            else figures.*kOptionalKeys[i].field = *value;
            optionalSeen |= bit;
        }
        for (int i = 0; i < kKeyCount; ++i) {
            if (kKeys[i].name != name) continue;
            const unsigned bit = 1u << i;
            // This also holds for "Zswap": its line may be missing, but a repeated or malformed
            // one fails the whole parse.
            if (seen & bit) return std::nullopt;
            auto value = kilobytes(line.substr(colon + 1));
            if (!value) return std::nullopt;
            figures.*kKeys[i].field = *value;
            seen |= bit;
            break;
        }
    }
    for (int i = 0; i < kKeyCount; ++i)
        if (kKeys[i].required && !(seen & (1u << i))) return std::nullopt;
    for (int i = 0; i < kOptionalKeyCount; ++i)
        if (spoiled & (1u << i)) figures.*kOptionalKeys[i].field = std::nullopt;
    return figures;
}

std::optional<std::uint64_t> parseMemTotalBytes(std::string_view procMeminfo) {
    auto rest = lineAfter(procMeminfo, "MemTotal:");
    if (!rest) return std::nullopt;
    while (!rest->empty() && rest->back() == '\r') rest->remove_suffix(1);
    if (!rest->ends_with(" kB")) return std::nullopt;
    rest->remove_suffix(3);
    auto kib = parseUnsigned(*rest);
    // The bound is checked before multiplying, since the unsigned product would wrap silently. The
    // largest accepted figure is 18014398509481983 kB; an ordinary 16384 kB becomes 16777216
    // bytes.
    if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *kib * 1024;
}

std::optional<std::uint64_t> parseVmstatField(std::string_view text, std::string_view key) {
    std::optional<std::uint64_t> found;
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') continue;
        // The scan goes on after a match just to notice a second line with the same key, which
        // makes the value ambiguous.
        if (found) return std::nullopt;
        std::string_view rest = line.substr(key.size());
        skipBlanks(rest);
        auto value = takeDecimal(rest);
        if (!value || !rest.empty()) return std::nullopt;
        found = value;
    }
    return found;
}

std::optional<std::uint64_t> parseZramMemUsed(std::string_view mmStat) {
    std::string_view line = takeLine(mmStat);
    std::optional<std::uint64_t> field;
    // Each pass overwrites field, so after three passes it holds the third number, while the first
    // two have still been checked.
    for (int i = 0; i < 3; ++i) {
        const std::size_t before = line.size();
        skipBlanks(line);
        if (i > 0 && line.size() == before) return std::nullopt;  // fields are blank-separated
        field = takeDecimal(line);
        if (!field) return std::nullopt;
    }
    // The third number must end at a blank or at the end of the line: "4096 2048 12288x" is
    // refused rather than read as 12288.
    if (!line.empty() && !isBlank(line.front())) return std::nullopt;
    return field;
}

}  // namespace kz::platform::linux_backend::parsers
