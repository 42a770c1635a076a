/*
 * Turns the text of control-group files into values, without touching the file system or keeping
 * state between calls. Each parser works on its own copy of a view: the line-based ones cut lines
 * off the front with takeLine until it is empty, the single-value ones trim and read it whole.
 * Failure takes three forms: membership, cpu.max, keyed and pressure parsing return nothing, mount
 * parsing skips the line, and parseGroupLimit returns a limit that is not stated. Text that
 * outlives the call is copied into owned strings.
 */
#include "platform/linux/parsers/ControlGroup.h"

#include <charconv>
#include <cmath>

#include "platform/linux/parsers/Mountinfo.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {

std::optional<std::vector<CgroupMembership>> parseProcCgroup(std::string_view text) {
    std::vector<CgroupMembership> out;
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        if (line.empty()) continue;
        const auto first = line.find(':');
        if (first == std::string_view::npos) return std::nullopt;
        // Only the first two colons separate fields, so the path may hold more of them:
        // "4:cpu,cpuacct:/a:b" gives hierarchy 4, two controllers and the path "/a:b".
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) return std::nullopt;
        auto id = parseDecimal(line.substr(0, first));
        if (!id || *id > UINT32_MAX) return std::nullopt;
        CgroupMembership m;
        m.hierarchy = static_cast<std::uint32_t>(*id);
        std::string_view list = line.substr(first + 1, second - first - 1);
        while (!list.empty()) {
            const auto comma = list.find(',');
            std::string_view name = list.substr(0, comma);
            if (!name.empty()) m.controllers.emplace_back(name);
            // Without a comma the rest has already been taken whole, so all of it is dropped to
            // end the loop. Adding 1 to npos would wrap to 0, remove nothing and loop forever.
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        }
        m.path = std::string(line.substr(second + 1));
        if (m.path.empty() || m.path.front() != '/') return std::nullopt;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<CgroupMount> parseCgroupMounts(std::string_view mountinfo) {
    std::vector<CgroupMount> out;
    while (!mountinfo.empty()) {
        std::string_view line = takeLine(mountinfo);
        auto entry = parseMountinfoLine(line);
        // A line that does not parse is passed over like a mount of another type, so one bad line
        // does not lose the remaining mounts.
        if (!entry || (entry->fsType != "cgroup" && entry->fsType != "cgroup2")) continue;
        CgroupMount mount;
        mount.unified = entry->fsType == "cgroup2";
        mount.root = entry->root;
        mount.mountPoint = entry->mountPoint;
        if (!mount.unified) {
            // The super options are the last field: "rw,cpu,cpuacct".
            std::string_view rest = trim(line);
            const auto blank = rest.find_last_of(kFieldBlanks);
            std::string_view options = blank == std::string_view::npos ? rest : rest.substr(blank + 1);
            while (!options.empty()) {
                const auto comma = options.find(',');
                std::string_view name = options.substr(0, comma);
                // Only the access flags and empty pieces are left out. Any other option, such as
                // "name=systemd", is kept as a controller name.
                if (name != "rw" && name != "ro" && !name.empty()) mount.controllers.emplace_back(name);
                options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
            }
        }
        out.push_back(std::move(mount));
    }
    return out;
}

// Callers must look at stated first, then unlimited: value is set only when the text is a finite
// decimal. Text that is neither a keyword nor a decimal leaves stated false, which is not the same
// as no limit.
GroupLimit parseGroupLimit(std::string_view text) {
    text = trim(text);
    GroupLimit limit;
    if (text == "max" || text == "-1") {
        limit.stated = true;
        limit.unlimited = true;
        return limit;
    }
    auto value = parseDecimal(text);
    if (!value) return limit;
    limit.stated = true;
    // v1 writes "no limit" as LONG_MAX rounded down to a page (9223372036854771712 with 4 KiB).
    if (*value >= (std::uint64_t{1} << 63) - (std::uint64_t{1} << 16)) limit.unlimited = true;
    else limit.value = *value;
    return limit;
}

// "50000 100000" gives a quota of 50000 in a period of 100000, which is half a CPU, and "max
// 100000" gives an unlimited quota. A period of 0 is refused, so a returned period can be used as
// a divisor.
std::optional<CpuMax> parseCpuMax(std::string_view text) {
    text = trim(text);
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    CpuMax out;
    std::string_view quota = text.substr(0, blank);
    auto period = parseDecimal(trim(text.substr(blank + 1)));
    if (!period || *period == 0) return std::nullopt;
    out.period = *period;
    if (quota == "max") {
        out.quota.stated = out.quota.unlimited = true;
    } else {
        auto value = parseDecimal(quota);
        if (!value) return std::nullopt;
        out.quota.stated = true;
        out.quota.value = *value;
    }
    return out;
}

std::optional<std::uint64_t> parseKeyedValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        // The key must be followed by a blank, so "user" does not match "user_usec 5". The size
        // test comes first because it keeps line[key.size()] in range. The first matching line
        // decides, even when its value turns out to be malformed.
        if (line.size() > key.size() && line.starts_with(key) && (line[key.size()] == ' ' || line[key.size()] == '\t'))
            return parseDecimal(trim(line.substr(key.size())));
    }
    return std::nullopt;
}

namespace {

// "avg10=0.00 avg60=1.25 avg300=0.30 total=12345"
std::optional<PressureLine> parsePressureFields(std::string_view fields) {
    PressureLine out;
    // Slots 0 to 2 stand for avg10, avg60 and avg300, slot 3 for total. All four must be set by
    // the end, so a missing figure is never passed off as 0.
    bool seen[4] = {};
    while (true) {
        skipBlanks(fields);
        if (fields.empty()) break;
        const auto end = fields.find_first_of(kBlanks);  // one line: the LF of kBlanks never occurs
        std::string_view field = fields.substr(0, end);
        fields.remove_prefix(end == std::string_view::npos ? fields.size() : end);
        const auto eq = field.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view name = field.substr(0, eq), value = field.substr(eq + 1);
        if (name == "total") {
            auto v = parseDecimal(value);
            if (!v) return std::nullopt;
            out.totalMicroseconds = *v;
            seen[3] = true;
            continue;
        }
        double* target = name == "avg10" ? &out.avg10 : name == "avg60" ? &out.avg60 : name == "avg300" ? &out.avg300 : nullptr;
        if (target == nullptr) continue;  // a field of a later kernel
        // from_chars would also accept a minus sign, "inf" and "nan"; requiring a leading digit
        // shuts these out.
        if (value.empty() || !isDigit(value.front())) return std::nullopt;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), *target);
        // The end pointer must reach the end of the value, so "1.5x" fails. The averages are
        // percentages, hence the ceiling of 100.
        if (ec != std::errc() || ptr != value.data() + value.size() || !std::isfinite(*target) || *target > 100.0)
            return std::nullopt;
        seen[target == &out.avg10 ? 0 : target == &out.avg60 ? 1 : 2] = true;
    }
    for (bool s : seen)
        if (!s) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Pressure> parsePressure(std::string_view text) {
    std::optional<PressureLine> some, full;
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        if (line.starts_with("some ")) {
            // The first test refuses a second "some" line; otherwise the assignment inside the
            // condition stores the parsed line and fails if there is none. The "full" branch works
            // the same way.
            if (some || !(some = parsePressureFields(line.substr(5)))) return std::nullopt;
        } else if (line.starts_with("full ")) {
            if (full || !(full = parsePressureFields(line.substr(5)))) return std::nullopt;
        } else if (!trim(line).empty()) {
            return std::nullopt;
        }
    }
    if (!some) return std::nullopt;
    return Pressure{*some, full};
}

}  // namespace kz::platform::linux_backend::parsers
