#include "platform/linux/parsers/ProcStat.h"

#include "platform/linux/parsers/ProcScan.h"

namespace kz::platform::linux_backend::parsers {

bool isCpuLine(std::string_view line) {
    return line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9';
}

std::optional<CpuLine> parseCpuLine(std::string_view line) {
    if (!isCpuLine(line)) return std::nullopt;
    line.remove_prefix(3);
    auto index = takeDecimal(line);
    if (!index || *index > UINT32_MAX) return std::nullopt;
    CpuLine cpu;
    cpu.cpu = static_cast<std::uint32_t>(*index);
    std::uint64_t* columns[] = {&cpu.user, &cpu.nice,    &cpu.system, &cpu.idle,  &cpu.iowait,
                                &cpu.irq,  &cpu.softirq, &cpu.steal,  &cpu.guest, &cpu.guestNice};
    int read = 0;
    for (;;) {
        // Columns are separated by blanks; the index must be followed by one too.
        if (line.empty()) break;
        if (line.front() != ' ' && line.front() != '\t') return std::nullopt;
        skipBlanks(line);
        if (line.empty()) break;
        auto value = takeDecimal(line);
        if (!value) return std::nullopt;
        if (read < 10) *columns[read] = *value;
        ++read;
    }
    if (read < 4) return std::nullopt;
    return cpu;
}

std::optional<CpuList> parseCpuList(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    CpuList list;
    std::uint64_t count = 0;
    for (;;) {
        auto first = takeDecimal(text);
        if (!first || *first > UINT32_MAX) return std::nullopt;
        std::uint64_t last = *first;
        if (!text.empty() && text.front() == '-') {
            text.remove_prefix(1);
            auto end = takeDecimal(text);
            if (!end || *end > UINT32_MAX || *end < *first) return std::nullopt;
            last = *end;
        }
        // Ranges come in increasing order, so ranks are prefix sums.
        if (list.rangeCount_ == CpuList::kMaxRanges) return std::nullopt;
        if (list.rangeCount_ > 0 && *first <= list.ranges_[list.rangeCount_ - 1].last) return std::nullopt;
        list.ranges_[list.rangeCount_++] = {static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(last)};
        count += last - *first + 1;
        if (text.empty()) break;
        if (text.front() != ',') return std::nullopt;
        text.remove_prefix(1);
    }
    if (count > UINT32_MAX / 4) return std::nullopt;
    list.count_ = static_cast<std::uint32_t>(count);
    return list;
}

std::optional<std::uint32_t> CpuList::rank(std::uint32_t cpu) const {
    std::uint32_t before = 0;
    for (int i = 0; i < rangeCount_; ++i) {
        const Range& r = ranges_[i];
        if (cpu < r.first) return std::nullopt;
        if (cpu <= r.last) return before + (cpu - r.first);
        before += r.last - r.first + 1;
    }
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend::parsers
