#include "platform/linux/parsers/PidStat.h"

#include <string.h>

#include <limits>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// The field after the state, the parent pid: " n" up to the next blank or the line's end. The
// fields beyond are not used, so they are not checked; the line end already shows the read whole.
bool parentPidField(std::string_view rest) {
    if (rest.size() < 2 || rest.front() != ' ') return false;
    rest.remove_prefix(1);
    if (rest.front() == '-') rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    return digits > 0 && (digits == rest.size() || rest[digits] == ' ');
}

}  // namespace

std::optional<std::int32_t> parsePid(std::string_view name) {
    if (name.empty() || name.size() > 10 || name.front() == '0') return std::nullopt;
    auto value = parseDecimal(name);
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<PidStat> parsePidStat(std::string_view text) {
    if (text.size() < 2 || text.back() != '\n') return std::nullopt;
    text.remove_suffix(1);

    const std::size_t open = text.find(" (");
    // memrchr: the fields after the name are most of the line, and a byte loop over them is
    // a measurable share of a listing.
    const void* last = ::memrchr(text.data(), ')', text.size());
    if (open == std::string_view::npos || last == nullptr) return std::nullopt;
    const auto close = static_cast<std::size_t>(static_cast<const char*>(last) - text.data());
    if (close < open + 2) return std::nullopt;

    auto pid = parsePid(text.substr(0, open));
    if (!pid) return std::nullopt;

    // ") S ppid ...": one blank, the state letter, then the numeric fields.
    std::string_view after = text.substr(close + 1);
    if (after.size() < 2 || after[0] != ' ' || after[1] == ' ') return std::nullopt;
    if (!parentPidField(after.substr(2))) return std::nullopt;

    PidStat stat;
    stat.pid = *pid;
    stat.comm = text.substr(open + 2, close - open - 2);
    stat.state = after[1];
    return stat;
}

char processStateForLetter(char letter) {
    switch (letter) {
        case 'R': case 'W': return 2;
        case 'S': case 'D': case 'I': case 'K': case 'P': return 3;
        case 'T': case 't': return 4;
        case 'Z': case 'X': case 'x': return 5;
        default: return 0;
    }
}

std::optional<std::uint64_t> parseLoadavgTaskCount(std::string_view text) {
    // Three load figures, then "running/total", each field followed by one blank.
    for (int field = 0; field < 3; ++field) {
        const std::size_t blank = text.find(' ');
        if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
        text.remove_prefix(blank + 1);
    }
    if (!takeDecimal(text) || !text.starts_with('/')) return std::nullopt;
    text.remove_prefix(1);
    auto total = takeDecimal(text);
    if (!total || !text.starts_with(' ')) return std::nullopt;
    return total;
}

}  // namespace kz::platform::linux_backend::parsers
