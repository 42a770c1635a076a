// /proc/stat text: every per-CPU line through the tick parser, checked against a plain reading
// of the same rules, and the boot time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/ProcStat.h"

namespace {

namespace p = kz::platform::linux_backend::parsers;

// The rules one step at a time: "cpu", the index, then columns, each a run of blanks starting
// with a space or a tab followed by a decimal that fits 64 bits; at least four of them.
std::optional<p::CpuLine> plainReading(std::string_view line) {
    if (!p::isCpuLine(line)) return std::nullopt;
    line.remove_prefix(3);
    const auto index = p::takeDecimal(line);
    if (!index || *index > UINT32_MAX) return std::nullopt;
    std::uint64_t values[10] = {};
    int read = 0;
    while (!line.empty()) {
        if (line.front() != ' ' && line.front() != '\t') return std::nullopt;
        p::skipBlanks(line);
        if (line.empty()) break;
        const auto value = p::takeDecimal(line);
        if (!value) return std::nullopt;
        if (read < 10) values[read] = *value;
        ++read;
    }
    if (read < 4) return std::nullopt;
    return p::CpuLine{static_cast<std::uint32_t>(*index), values[0], values[1], values[2], values[3], values[4],
                      values[5], values[6], values[7], values[8], values[9]};
}

bool same(const std::optional<p::CpuLine>& a, const std::optional<p::CpuLine>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->cpu == b->cpu && a->user == b->user && a->nice == b->nice && a->system == b->system &&
           a->idle == b->idle && a->iowait == b->iowait && a->irq == b->irq && a->softirq == b->softirq &&
           a->steal == b->steal && a->guest == b->guest && a->guestNice == b->guestNice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::parseBootTime(text);
    // The whole input as one line too: lines the kernel never writes (CR, LF inside) included.
    if (!same(p::parseCpuLine(text), plainReading(text))) std::abort();
    while (!text.empty()) {
        std::string_view line = p::takeLine(text);
        if (p::isCpuLine(line) && !same(p::parseCpuLine(line), plainReading(line))) std::abort();
    }
    return 0;
}
