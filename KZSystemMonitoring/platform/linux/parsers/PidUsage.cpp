/*
 * Extracts the figures of a resource sample from per-process proc files, and a user name from
 * passwd text. parsePidStatUsage builds on parsePidStat, which checks the line and locates the
 * comm, then reads the numeric fields behind it and narrows those it uses. The other parsers each
 * stand alone. Names are returned as views into the caller's text, so that buffer must outlive the
 * results.
 */
#include "platform/linux/parsers/PidUsage.h"

#include <limits>

#include "platform/linux/parsers/PidStat.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// One blank-separated field from the front of text, as a signed decimal (a '-' allowed).
struct Signed {
    // Sign and magnitude are kept apart so that one type holds both a negative field and the full
    // unsigned 64-bit range; asInt32 and asUnsigned narrow it later.
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// A '-' is consumed even when no number follows, so text is not restored on failure; the callers
// give up at that point.
std::optional<Signed> takeSigned(std::string_view& text) {
    Signed value;
    if (!text.empty() && text.front() == '-') {
        value.negative = true;
        text.remove_prefix(1);
    }
    auto magnitude = takeDecimal(text);
    if (!magnitude) return std::nullopt;
    value.magnitude = *magnitude;
    return value;
}

std::optional<std::int32_t> asInt32(const Signed& value) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // The negative side reaches one further: magnitude 2147483648 fits only with a '-'.
    if (value.magnitude > max + (value.negative ? 1 : 0)) return std::nullopt;
    // Negated in 64 bits, because 2147483648 has no positive int32 form.
    return value.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value.magnitude))
                          : static_cast<std::int32_t>(value.magnitude);
}

std::optional<std::uint64_t> asUnsigned(const Signed& value) {
    // "-0" passes as 0; any other negative number is refused.
    if (value.negative && value.magnitude != 0) return std::nullopt;
    return value.magnitude;
}

}  // namespace

std::optional<PidStatUsage> parsePidStatUsage(std::string_view text) {
    auto head = parsePidStat(text);
    if (!head) return std::nullopt;
    PidStatUsage stat;
    stat.pid = head->pid;
    stat.comm = head->comm;
    stat.state = head->state;

    // After ") S": fields 4 to 24, each preceded by one blank.
    std::string_view rest = text.substr(static_cast<std::size_t>(head->comm.data() + head->comm.size() - text.data()) + 3);
    // rest now starts at the blank before field 4: the comm ends at the ')', and 3 skips ")", the
    // blank and the state letter. In "7 (sh) S 1" the ')' is at 5, so rest begins at 8. The array
    // has 25 slots so that proc(5) field numbers index it directly; 0 to 3 stay unused.
    Signed fields[25]{};
    for (int field = 4; field <= 24; ++field) {
        if (rest.empty() || rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        auto value = takeSigned(rest);
        if (!value) return std::nullopt;
        fields[field] = *value;
    }
    // Field 24 must end here, so digits followed by other characters are refused. The line feed is
    // still present because parsePidStat shortened only its own view.
    if (rest.empty() || (rest.front() != ' ' && rest.front() != '\n')) return std::nullopt;

    // Only the fields used are checked for sign and width. The others merely have to parse, as
    // some may be negative, such as the terminal's process group (-1 without a terminal).
    auto parent = asInt32(fields[4]);
    auto nice = asInt32(fields[19]);
    auto flags = asUnsigned(fields[9]);
    auto user = asUnsigned(fields[14]);
    auto system = asUnsigned(fields[15]);
    auto threads = asUnsigned(fields[20]);
    auto start = asUnsigned(fields[22]);
    auto size = asUnsigned(fields[23]);
    auto resident = asUnsigned(fields[24]);
    if (!parent || !nice || !flags || !user || !system || !threads || !start || !size || !resident) return std::nullopt;
    // Tested before the cast below, which would silently drop the high bits.
    if (*threads > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    stat.parentPid = *parent;
    stat.nice = *nice;
    stat.flags = *flags;
    stat.userTicks = *user;
    stat.systemTicks = *system;
    stat.threads = static_cast<std::uint32_t>(*threads);
    stat.startTicks = *start;
    stat.virtualBytes = *size;
    stat.residentPages = *resident;
    return stat;
}

// Steps over the first two figures and returns the third. A blank or line feed must follow it, so
// a read cut off within the number is absent rather than too small.
std::optional<std::uint64_t> parseStatmSharedPages(std::string_view text) {
    // "size resident shared text lib data dt\n"
    for (int field = 0; field < 2; ++field) {
        if (!takeDecimal(text) || !text.starts_with(' ')) return std::nullopt;
        text.remove_prefix(1);
    }
    auto shared = takeDecimal(text);
    if (!shared || text.empty() || (text.front() != ' ' && text.front() != '\n')) return std::nullopt;
    return shared;
}

std::optional<std::uint32_t> parseStatusEffectiveUid(std::string_view text) {
    auto line = lineAfter(text, "Uid:");
    if (!line) return std::nullopt;
    std::string_view rest = *line;
    // Pass 0 reads and discards the real uid, though it must still be valid; pass 1 returns the
    // effective one. "Uid:" followed by 1000, 0, 0, 0 gives 0.
    for (int id = 0; id < 2; ++id) {
        if (rest.empty() || !isOneOf(kFieldBlanks, rest.front())) return std::nullopt;
        while (!rest.empty() && isOneOf(kFieldBlanks, rest.front())) rest.remove_prefix(1);
        auto value = takeDecimal(rest);
        if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        if (id == 1) {
            // The end of the line is accepted here as well as a blank.
            if (!rest.empty() && !isOneOf(kFieldBlanks, rest.front())) return std::nullopt;
            return static_cast<std::uint32_t>(*value);
        }
    }
    return std::nullopt;
}

std::optional<PidIO> parsePidIO(std::string_view text) {
    auto field = [&](std::string_view key) -> std::optional<std::uint64_t> {
        auto line = lineAfter(text, key);
        if (!line) return std::nullopt;
        return parseDecimal(*line);
    };
    // The keys include the colon and the blank, so that only the number is left for parseDecimal.
    auto read = field("read_bytes: ");
    auto written = field("write_bytes: ");
    // Both counters or nothing: a missing one is not reported as zero.
    if (!read || !written) return std::nullopt;
    return PidIO{*read, *written};
}

std::optional<SoftLimit> parseOpenFilesLimit(std::string_view text) {
    // "Max open files            1024                 524288               files     "
    auto line = lineAfter(text, "Max open files ");
    if (!line) return std::nullopt;
    std::string_view rest = *line;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // "unlimited" has 9 letters, so index 9 is the character after it. A longer word fails this
    // test and then takeDecimal too.
    if (rest.starts_with("unlimited") && (rest.size() == 9 || rest[9] == ' ')) return SoftLimit{true, 0};
    auto value = takeDecimal(rest);
    if (!value || (!rest.empty() && rest.front() != ' ')) return std::nullopt;
    // The first column is the soft limit; the hard limit and the unit after it are not looked at.
    return SoftLimit{false, *value};
}

}  // namespace kz::platform::linux_backend::parsers

namespace kz::platform::linux_backend::parsers {

std::optional<std::string_view> passwdNameForUid(std::string_view text, std::uint32_t uid) {
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        const std::size_t first = line.find(':');
        // An empty name or a line without a colon is passed over.
        if (first == 0 || first == std::string_view::npos) continue;
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::size_t third = line.find(':', second + 1);
        if (third == std::string_view::npos) continue;
        // The uid lies between the second and third colon: in "root:x:0:0:" they are at 6 and 8,
        // giving the one character at 7.
        auto id = parseDecimal(line.substr(second + 1, third - second - 1));
        if (id && *id == uid) return line.substr(0, first);
    }
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend::parsers
